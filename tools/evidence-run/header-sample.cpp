// evidence-run header-sample FILE OUTDIR [--send] [--email TEXT] [--note TEXT]: for a file that
// fails identification, the request the unsupported-file dialog shows (OUTDIR/request.txt) and the
// 1 MiB header sample saved through the dialog's own save (OUTDIR/{name}-first-1mb.bin); with
// --send the request is submitted as SUBMIT TO TARNWICK does.

#include <system_error>

#include "app/open_evidence.hpp"
#include "app/support_dialogs.hpp"
#include "support_run.hpp"

namespace evidence_run {
namespace {

int run_header_sample(Arguments& args) {
  const std::string file = args.positional("FILE");
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const bool send = args.flag("send");
  const std::string email = args.option("email").value_or("");
  const std::string note = args.option("note").value_or("");
  args.finish();

  Session session;
  app::App& app = session.app();
  app::open_evidence_file(app, file);
  if (!app.unsupported_file) {
    if (app.file_identified()) throw Failure(file + " is identified as a database; nothing to report");
    throw Failure(app.warning_notice.value_or("could not read " + file));
  }
  support::UnsupportedFileDialogState& state = *app.unsupported_file;
  state.email = email;
  state.operator_note = note;
  write_output_text(outdir / "request.txt", support::build_unsupported_file_request(state));

  const std::filesystem::path sample_path = outdir / support::header_sample_file_name(state);
  session.dialogs().answer(sample_path);
  app::save_unsupported_file_sample(app);
  if (state.sample_outcome.kind != support::SaveOutcome::Kind::Saved) throw Failure(state.sample_outcome.text);
  std::error_code ec;
  const std::uintmax_t sample_bytes = std::filesystem::file_size(sample_path, ec);

  std::string outcome = "-";
  if (send) {
    app::submit_unsupported_file_report(app);
    outcome = outcome_name(wait_for_report(state.report_result_channel, state.sending, state.send_outcome));
  }
  Summary()
      .add("reason", state.detected_reason)
      .add("file_size", state.file_size)
      .add("hex_chars", static_cast<std::uint64_t>(state.header_hex.size()))
      .add("sample_bytes", static_cast<std::uint64_t>(ec ? 0 : sample_bytes))
      .add("outcome", outcome)
      .print();
  return 0;
}

}  // namespace

static const Registration kHeaderSample{"header-sample", "FILE OUTDIR [--send] [--email TEXT] [--note TEXT]", run_header_sample};

}  // namespace evidence_run
