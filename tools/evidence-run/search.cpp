// search DATABASE OUTDIR (--query TEXT | --terms-file FILE) [--mode phrase|keywords|regex] [--all-terms]
//        [--match-case] [--surfaces LIST] [--documents-only] [--cancel-after N]
//
// Runs FIND IN NSF as the window does: the panel's controls set, its start, frames of the worker
// intake until the search ends, then the export of the listed findings into OUTDIR/findings.csv and
// OUTDIR/findings.jsonl, each recorded in custody as the window records it.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/central_view.hpp"
#include "app/search_view.hpp"
#include "search/search.hpp"
#include "subcommand.hpp"

namespace {

using evidence_run::Failure;

// The surfaces by their export names, comma-separated; every other surface is switched off.
search::SurfaceSwitches parse_surfaces(const std::string& list) {
  // Every switch starts off, so the list is complete in itself: "body,fields" searches those two
  // surfaces and no other.
  search::SurfaceSwitches on{false, false, false, false, false, false};
  std::size_t start = 0;
  // The bound is inclusive so that an empty last name is still looked at. "fields," has size 7 and
  // start reaches 7, which gives an empty name and the unknown-surface failure; an empty list
  // fails the same way.
  while (start <= list.size()) {
    // When no comma is left, find returns npos and min turns it into the list's size, so the last
    // name runs to the end.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, comma - start);
    if (name == "fields") on.fields = true;
    else if (name == "body") on.body = true;
    else if (name == "attachment-names") on.attachment_names = true;
    else if (name == "archive-contents") on.archives = true;
    else if (name == "non-note-records") on.records = true;
    else if (name == "carved-candidates") on.carved = true;
    else throw Failure("--surfaces: unknown surface " + name);
    // After the last name this is size + 1, which ends the loop.
    start = comma + 1;
  }
  return on;
}

// Queues the path as the dialog's answer, runs the window's export, and lets the shell carry out
// the resulting action before looking at the outcome. The two exports of a run differ here in
// nothing but the path.
void export_to(evidence_run::Session& session, const std::filesystem::path& path) {
  session.dialogs().answer(path);
  app::CentralAction action;
  app::export_findings_to_chosen_file(session.app(), action);
  const search::SearchPanelState& state = session.app().search;
  app::carry_out_central_actions(session.app(), std::move(action));
  // An export that left no status counts as a failure too, with a text of its own.
  if (!state.export_status || !state.export_status->written) {
    throw Failure(state.export_status ? state.export_status->text : "export: no outcome");
  }
}

// Reads and checks the whole command line before the evidence is opened, then drives the panel's
// state through start, intake and export. Errors the panel reports in its state are turned into
// Failure after each step that can set them.
int run_search(evidence_run::Arguments& args) {
  const std::optional<std::string> query = args.option("query");
  const std::optional<std::string> terms_file = args.option("terms-file");
  const std::optional<std::string> mode = args.option("mode");
  const bool all_terms = args.flag("all-terms");
  const bool match_case = args.flag("match-case");
  const std::optional<std::string> surfaces = args.option("surfaces");
  const bool documents_only = args.flag("documents-only");
  const std::optional<std::string> cancel_after = args.option("cancel-after");
  const std::string database = args.positional("DATABASE");
  const std::filesystem::path out = evidence_run::make_output_folder(args.positional("OUTDIR"));
  args.finish();
  // The two are equal when both are given or neither is, so one comparison refuses both cases.
  if (query.has_value() == terms_file.has_value()) throw Failure("give exactly one of --query and --terms-file");
  // Without --cancel-after the search runs to its end.
  const std::uint64_t cancel_at =
      cancel_after ? evidence_run::parse_count(*cancel_after, "--cancel-after") : ~std::uint64_t{0};

  evidence_run::Session session;
  session.open(database);
  app::App& app = session.app();
  search::SearchPanelState& state = app.search;
  // An explicit --mode wins; otherwise a terms file means a keyword list and a query means a
  // phrase.
  state.mode = mode ? evidence_run::parse_query_mode(*mode) : terms_file ? search::QueryMode::KeywordList : search::QueryMode::Phrase;
  state.all_terms = all_terms;
  state.ignore_case = !match_case;
  // Without --surfaces the panel keeps the switches it started with.
  if (surfaces) state.surfaces = parse_surfaces(*surfaces);
  state.documents_only = documents_only;
  if (terms_file) {
    // The terms go in through the panel's own file chooser, so the answer must be queued before
    // the load. A failed load shows up as the panel's error.
    session.dialogs().answer(std::filesystem::path(*terms_file));
    app::load_terms_from_chosen_file(app);
    if (state.error) throw Failure(*state.error);
  } else {
    state.query_text = *query;
  }

  // The time covers the start and the intake up to the end of the search, but not the exports.
  const auto started = std::chrono::steady_clock::now();
  app::start_app_search(app);
  // Checked ahead of the running test so that a refused start is reported with the panel's own
  // text.
  if (state.error) throw Failure(*state.error);
  if (!search::search_running(state)) throw Failure("the search did not start");
  evidence_run::take_worker_results_while(
      app, [&state] { return search::search_running(state); },
      [&state, cancel_at] {
        // Runs after each frame, so the count can be past N when the cancel is asked for: with N =
        // 10 and a frame that moves it from 8 to 14, that happens at 14. An N of 0 cancels after
        // the first frame. The loop still goes on until the search reports that it has stopped.
        if (state.notes_scanned >= cancel_at && state.job) state.job->cancel();
      });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The search can also fail while running, so the error is read again before anything is
  // exported. A cancelled search without an error goes on to export the hits it has.
  if (state.error) throw Failure(*state.error);

  export_to(session, out / "findings.csv");
  export_to(session, out / "findings.jsonl");

  std::string counts;
  // One column holds the counts of all terms, in the order of the panel's list: 3, 0 and 12 become
  // "3,0,12".
  for (const search::TermCount& row : state.term_counts) {
    if (!counts.empty()) counts += ',';
    counts += std::to_string(row.count);
  }
  const search::ArchiveCoverage& c = state.archive_coverage;
  evidence_run::Summary summary;
  summary.add("file", database)
      .add("sha256", app.evidence_sha256)
      .add("notes_total", static_cast<std::uint64_t>(app.note_list->size()))
      .add("notes_scanned", state.notes_scanned)
      .add("hits", static_cast<std::uint64_t>(state.hits.size()))
      .add("cap_reached", state.result_cap_reached)
      .add("term_counts", counts)
      .add("archives_opened", c.archives_opened)
      .add("archives_unopened", c.archives_unopened)
      .add("members_present", c.members_present)
      .add("members_searched", c.members_searched)
      .add("members_truncated", c.members_truncated)
      .add("members_encrypted", c.members_encrypted)
      .add("members_oversized", c.members_oversized)
      .add("members_not_text", c.members_not_text)
      .add("members_unreadable", c.members_unreadable)
      .add("archives_over_member_cap", c.archives_over_member_cap)
      .add("archives_over_budget", c.archives_over_budget)
      .add_ms("ms", ms);
  summary.print();
  return 0;
}

}  // namespace

static const evidence_run::Registration kSearch{
    "search",
    "DATABASE OUTDIR (--query TEXT | --terms-file FILE) [--mode phrase|keywords|regex] [--all-terms] "
    "[--match-case] [--surfaces LIST] [--documents-only] [--cancel-after N]",
    run_search};
