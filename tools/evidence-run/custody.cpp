// evidence-run custody DATABASE OUTDIR [--seal] [--timestamp]: the CUSTODY LOG tool's actions over
// the log the open binds, then VERIFY ALL and the CSV filing copy to OUTDIR/chain-of-custody.csv.

#include <chrono>

#include "app/central_view.hpp"
#include "custody/custody_panel.hpp"
#include "shared/text.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

// The token file beside the last sealed segment, or "none".
std::string last_token(const std::vector<custody::CustodySegmentSummary>& summaries) {
  // Walks back from the newest entry of the list, and the first sealed segment met decides the
  // answer. If that one has no token file the result is "none", even when an earlier sealed
  // segment has one.
  for (auto it = summaries.rbegin(); it != summaries.rend(); ++it) {
    if (!it->sealed) continue;
    std::filesystem::path token = it->path;
    // Appends to the whole file name instead of replacing its extension, so a segment named a.log
    // is looked up as a.log.tsr.
    token += ".tsr";
    std::error_code ec;
    return std::filesystem::is_regular_file(token, ec) ? shared::path_to_utf8(token) : "none";
  }
  return "none";
}

int run_custody(Arguments& args) {
  const std::string database = args.positional("DATABASE");
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const bool seal = args.flag("seal");
  const bool timestamp = args.flag("timestamp");
  // Leftover words are refused here, before the database is opened, so a mistyped option cannot
  // lead to a sealed log.
  args.finish();

  Session session;
  session.open(database);
  app::App& app = session.app();
  const auto start = std::chrono::steady_clock::now();
  custody::CustodyPanelState& state = app.custody_panel;
  // Sealing comes before timestamping, and the timestamp step lists the segments afresh, so it
  // works from the list as the seal left it.
  if (seal) {
    custody::run_seal(state, app.custody);
    if (state.seal_status->is_error) throw Failure(state.seal_status->text);
  }
  if (timestamp) {
    custody::run_timestamp(state, custody::existing_custody_segments(app.custody));
    if (state.timestamp_status->is_error) throw Failure(state.timestamp_status->text);
  }
  // Listed again because the two steps above may have changed the segments. Verification,
  // summaries and export all use this one list.
  const auto segments = custody::existing_custody_segments(app.custody);
  custody::run_verify_all(state, segments);
  // Taken before the export, so the printed figures describe the log as it stood then.
  const auto summaries = custody::summarize_custody_segments(segments);

  const std::filesystem::path csv = outdir / "chain-of-custody.csv";
  // The answer has to be in place before the export asks its save dialog for a path.
  session.dialogs().answer(csv);
  const auto outcome = custody::export_custody_csv(state, session.dialogs(), app.custody, segments);
  // A failed export is also handed on as an action, and the exception is thrown only after the
  // actions are carried out. An empty outcome means the dialog was cancelled and leaves the action
  // without an export.
  app::CentralAction action;
  if (outcome) {
    action.custody_csv_export = outcome->failed ? app::ExportOutcome(app::ExportFailed{outcome->text})
                                                : app::ExportOutcome(app::ExportWritten{outcome->written});
  }
  app::carry_out_central_actions(app, std::move(action));
  if (!outcome || outcome->failed) throw Failure(outcome ? outcome->text : "the CSV export was cancelled");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::uint64_t sealed = 0, failing = 0, entries = 0;
  for (const auto& summary : summaries) {
    sealed += summary.sealed ? 1 : 0;
    // Counts segments whose verdict text contains INVALID; a failing segment is reported in its
    // column and does not change the exit code.
    failing += summary.verdict.find("INVALID") != std::string::npos ? 1 : 0;
    entries += summary.actions;
  }
  Summary()
      .add("evidence_sha256", app.evidence_sha256)
      .add("segments", std::uint64_t{summaries.size()})
      .add("sealed", sealed)
      .add("not_sealed", std::uint64_t{summaries.size()} - sealed)
      .add("failing", failing)
      .add("entries", entries)
      .add("token", last_token(summaries))
      .add("csv", shared::path_to_utf8(csv))
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kCustody{"custody", "DATABASE OUTDIR [--seal] [--timestamp]", run_custody};

}  // namespace evidence_run
