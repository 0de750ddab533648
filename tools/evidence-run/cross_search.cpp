// evidence-run cross-search OUTDIR --query TEXT [--mode phrase|keywords|regex]
//        [--surfaces fields,body,attachment-names] [--documents-only] [--evidence FILE]
//        [--folder DIR]... [--cancel-after N] [FILE...]
//
// Runs CROSS SEARCH as the window does: the list built as ADD FOLDER and ADD FILE build it (the
// folders first, then the files, each in argument order), the panel's start, frames of the worker
// intake until the run ends, then the export into OUTDIR/cross-findings.csv with its custody entry.
// --evidence opens that file first, so that the export has a custody log to be recorded in.
// --cancel-after N presses Cancel once N coverage rows have arrived.

#include <chrono>
#include <string>
#include <vector>

#include "app/central_view.hpp"
#include "app/cross_search_view.hpp"
#include "search/cross_panel.hpp"
#include "search/cross_search.hpp"
#include "subcommand.hpp"

namespace {

using evidence_run::Failure;

// The note surfaces by their export names, comma-separated; the others are switched off.
void set_surfaces(search::CrossSearchPanelState& state, const std::string& list) {
  state.fields = state.body = state.attachment_names = false;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, comma - start);
    if (name == "fields") state.fields = true;
    else if (name == "body") state.body = true;
    else if (name == "attachment-names") state.attachment_names = true;
    else throw Failure("--surfaces: expected fields, body or attachment-names, got " + name);
    start = comma + 1;
  }
}

int run_cross_search(evidence_run::Arguments& args) {
  const std::optional<std::string> query = args.option("query");
  const std::optional<std::string> mode = args.option("mode");
  const std::optional<std::string> surfaces = args.option("surfaces");
  const bool documents_only = args.flag("documents-only");
  const std::optional<std::string> evidence = args.option("evidence");
  const std::vector<std::string> folders = args.options("folder");
  const std::optional<std::string> cancel_after = args.option("cancel-after");
  const std::filesystem::path out = evidence_run::make_output_folder(args.positional("OUTDIR"));
  const std::vector<std::string> files = args.rest();
  if (!query) throw Failure("--query TEXT is needed");
  const std::uint64_t cancel_at =
      cancel_after ? evidence_run::parse_count(*cancel_after, "--cancel-after") : ~std::uint64_t{0};

  evidence_run::Session session;
  app::App& app = session.app();
  if (evidence) session.open(*evidence);
  app.select_tool(app::Tool::CrossSearch);
  search::CrossSearchPanelState& state = app.cross_search;
  state.query = *query;
  if (mode) state.mode = evidence_run::parse_query_mode(*mode);
  if (surfaces) set_surfaces(state, *surfaces);
  state.documents_only = documents_only;
  for (const std::string& folder : folders) {
    search::add_database_folder(state, folder);
    if (state.error) throw Failure(*state.error);
  }
  std::vector<std::filesystem::path> chosen(files.begin(), files.end());
  if (!chosen.empty()) search::add_database_paths(state, chosen);

  const auto started = std::chrono::steady_clock::now();
  search::start_cross_search(state);
  if (state.error) throw Failure(*state.error);
  if (!search::cross_search_running(state)) throw Failure("the cross search did not start");
  evidence_run::take_worker_results_while(
      app, [&state] { return search::cross_search_running(state); },
      [&state, cancel_at] {
        if (state.rows.size() >= cancel_at && state.job) state.job->cancel();
      });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  session.dialogs().answer(out / "cross-findings.csv");
  app::CentralAction action;
  app::export_cross_findings_to_chosen_file(app, action);
  app::carry_out_central_actions(app, std::move(action));
  if (!state.export_status || !state.export_status->written) {
    throw Failure(state.export_status ? state.export_status->text : "export: no outcome");
  }

  std::uint64_t notes = 0;
  for (const search::CrossCoverageRow& row : state.rows) notes += row.note ? 0 : row.notes;
  evidence_run::Summary summary;
  summary.add("databases", static_cast<std::uint64_t>(state.databases.size()))
      .add("searched", search::count_searched_rows(state))
      .add("not_searched", search::count_unsearched_rows(state))
      .add("hits", static_cast<std::uint64_t>(state.hits.size()))
      .add("cap_reached", state.result_cap_reached)
      .add("notes", notes)
      .add_ms("ms", ms);
  summary.print();
  return 0;
}

}  // namespace

static const evidence_run::Registration kCrossSearch{
    "cross-search",
    "OUTDIR --query TEXT [--mode phrase|keywords|regex] [--surfaces fields,body,attachment-names] "
    "[--documents-only] [--evidence FILE] [--folder DIR]... [--cancel-after N] [FILE...]",
    run_cross_search};
