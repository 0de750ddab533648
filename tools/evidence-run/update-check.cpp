// evidence-run update-check OUTDIR: asks the download host of settings.ini for the newest version
// with the job the About window's CHECK FOR UPDATES starts.

#include "app/app.hpp"
#include "network_run.hpp"
#include "shared/settings.hpp"
#include "support/jobs.hpp"

namespace evidence_run {
namespace {

// CheckFailed leaves the switch and shares the final return with any value outside the three
// enumerators, so the result is never null.
const char* outcome_name(support::UpdateCheckOutcome::Kind kind) {
  switch (kind) {
    case support::UpdateCheckOutcome::Kind::UpToDate: return "UpToDate";
    case support::UpdateCheckOutcome::Kind::NewerVersion: return "NewerVersion";
    case support::UpdateCheckOutcome::Kind::CheckFailed: break;
  }
  return "CheckFailed";
}

int run_update_check(Arguments& args) {
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  args.finish();
  // The capture has to exist before the job starts, so that the job's log lines fall within its
  // lifetime. They are written to the folder only after the answer has arrived.
  const DiagnosticsCapture capture;
  auto [sender, receiver] = shared::make_channel<support::UpdateCheckOutcome>();
  support::run_update_check_job(std::move(sender), {}, support::network_settings(shared::load_settings()),
                                std::string(app::kProductId), std::string(app::kVersion));
  const support::UpdateCheckOutcome outcome = wait_for_answer(receiver, support::UpdateCheckOutcome{});
  // The version column holds "-" unless a newer version was found. A failed check still returns 0,
  // so a script has to read the outcome column and not the exit code.
  Summary()
      .add("outcome", outcome_name(outcome.kind))
      .add("version", outcome.kind == support::UpdateCheckOutcome::Kind::NewerVersion ? outcome.newer_version : "-")
      .add("log_lines", capture.write(outdir))
      .print();
  return 0;
}

}  // namespace

static const Registration kUpdateCheck{"update-check", "OUTDIR", run_update_check};

}  // namespace evidence_run
