// evidence-run support-send EVIDENCE OUTDIR [--email TEXT] [--note TEXT] [--include-file-name]:
// sends the support report as SEND REPORT does, to the web host of settings.ini, and waits for the
// answer. OUTDIR/support-report.txt is the text the dialog showed.

#include "app/support_dialogs.hpp"
#include "support_run.hpp"

namespace evidence_run {
namespace {

int run_support_send(Arguments& args) {
  const std::string evidence = args.positional("EVIDENCE");
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const std::string email = args.option("email").value_or("");
  const std::string note = args.option("note").value_or("");
  const bool include_file_name = args.flag("include-file-name");
  args.finish();

  Session session;
  app::App& app = session.app();
  support::SupportDialogState& state = open_support_dialog(session, evidence);
  state.email = email;
  state.operator_note = note;
  state.include_file_name = include_file_name;

  const std::string shown = support::render_support_report(state);
  write_output_text(outdir / "support-report.txt", shown);
  app::send_support_report(app);
  const support::PostOutcome outcome = wait_for_report(state.report_result_channel, state.sending, state.send_outcome);
  Summary().add("outcome", outcome_name(outcome)).add("report_bytes", static_cast<std::uint64_t>(shown.size())).print();
  return 0;
}

}  // namespace

static const Registration kSupportSend{"support-send", "EVIDENCE OUTDIR [--email TEXT] [--note TEXT] [--include-file-name]",
                                       run_support_send};

}  // namespace evidence_run
