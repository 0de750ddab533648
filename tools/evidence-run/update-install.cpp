// evidence-run update-install OUTDIR --program PATH: downloads, verifies and installs the newer
// program over PATH (a test copy, never this tool) with the About window's install job, then does
// what the window does with Started: starts the installed program, or puts the old one back.

#include "app/app.hpp"
#include "network_run.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/settings.hpp"
#include "support/about_model.hpp"

namespace evidence_run {
namespace {

const char* outcome_name(std::uint8_t outcome) {
  switch (static_cast<support::InstallOutcome>(outcome)) {
    case support::InstallOutcome::Started: return "Started";
    case support::InstallOutcome::Refused: return "Refused";
    case support::InstallOutcome::Failed: break;
  }
  return "Failed";
}

int run_update_install(Arguments& args) {
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const std::optional<std::string> program = args.option("program");
  args.finish();
  if (!program) throw Failure("missing --program PATH");
  const std::filesystem::path target = std::filesystem::absolute(*program);

  const DiagnosticsCapture capture;
  auto [sender, receiver] = shared::make_channel<support::InstallResult>();
  support::run_update_install_job(std::move(sender), {}, support::network_settings(shared::load_settings()),
                                  std::string(app::kProductId), std::string(app::kVersion), target);
  // The window's step for the answer, with the end of the process recorded instead of carried out.
  support::AboutState state;
  bool relaunched = false;
  state.effects.exit_process = [&relaunched](int) { relaunched = true; };
  state.install_channel = std::move(receiver);
  state.installing = true;
  while (state.installing) {
    support::poll_install_channel(state);
    if (relaunched) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::uint8_t outcome = relaunched ? static_cast<std::uint8_t>(support::InstallOutcome::Started)
                                          : state.install_outcome;
  const auto bytes = shared::read_whole_file(target, std::size_t{1} << 30);
  Summary()
      .add("outcome", outcome_name(outcome))
      .add("program_sha256", bytes.ok() ? shared::format_sha256_hex(shared::sha256(*bytes)) : std::string("-"))
      .add("relaunched", relaunched ? "yes" : "no")
      .add("log_lines", capture.write(outdir))
      .print();
  return 0;
}

}  // namespace

static const Registration kUpdateInstall{"update-install", "OUTDIR --program PATH", run_update_install};

}  // namespace evidence_run
