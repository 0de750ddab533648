// evidence-run register OUTDIR --case REF [--case REF]... [--search QUERY] FILE...
// Opens each file as the window does, with --search runs a phrase search over the last one through
// the search panel, then for each reference loads its case register as the report view does and
// writes it as the request of a written report does (with its custody entry), the open evidence
// marked reported. One row per reference.

#include <chrono>

#include "app/central_view.hpp"
#include "app/search_view.hpp"
#include "custody/custody_action.hpp"
#include "search/case_sources.hpp"
#include "shared/text.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

std::vector<custody::CustodyEntry> custody_entries(const app::App& app) {
  const auto segment = custody::current_custody_segment(app.evidence_sha256);
  return segment ? custody::read_custody_entries(*segment) : std::vector<custody::CustodyEntry>();
}

// A phrase search over the open file, started and taken in as the window does.
void search_open_file(app::App& app, const std::string& query) {
  search::SearchPanelState& state = app.search;
  state.mode = search::QueryMode::Phrase;
  state.query_text = query;
  app::start_app_search(app);
  if (state.error) throw Failure(*state.error);
  if (!search::search_running(state)) throw Failure("the search did not start");
  take_worker_results_while(app, [&state] { return search::search_running(state); });
  if (state.error) throw Failure(*state.error);
}

int run_register(Arguments& args) {
  make_output_folder(args.positional("OUTDIR"));
  const std::vector<std::string> references = args.options("case");
  const std::optional<std::string> query = args.option("search");
  if (references.empty()) throw Failure("at least one --case REF is needed");
  const std::vector<std::string> files = args.rest();
  if (files.empty()) throw Failure("missing FILE");

  Session session;
  app::App& app = session.app();
  for (const std::string& file : files) session.open(file);
  if (query) search_open_file(app, *query);

  bool header = true;
  for (const std::string& reference : references) {
    const auto start = std::chrono::steady_clock::now();
    search::load_report_register(app.report_register, reference, app.session_register, app::current_evidence_work(app));
    const std::optional<std::filesystem::path> path = search::make_case_register_path(reference);
    const std::size_t entries_before = custody_entries(app).size();
    app::CentralAction action;
    action.register_to_write = app.report_register.shown->second;
    action.register_marks_reported = true;
    app::carry_out_central_actions(app, std::move(action));
    // What the write did, as the custody log recorded it.
    const std::vector<custody::CustodyEntry> entries = custody_entries(app);
    std::string written = "skipped";
    if (entries.size() > entries_before) {
      const custody::CustodyEntry& entry = entries.back();
      written = entry.action == custody::action::CASE_REGISTER ? "ok" : entry.detail;
    }
    const search::Register& reg = app.report_register.shown->second;
    std::uint64_t never_enumerated = 0, times_opened = 0, reported = 0;
    for (const auto& [key, source] : reg.sources) {
      never_enumerated += source.coverage.enumerated ? 0 : 1;
      times_opened += source.times_opened;
      reported += source.coverage.reported ? 1 : 0;
    }
    Summary summary;
    summary.add("case_ref", reference)
        .add("register_path", path ? shared::path_to_utf8(*path) : std::string("-"))
        .add("written", written)
        .add("sources", static_cast<std::uint64_t>(reg.sources.size()))
        .add("never_enumerated", never_enumerated)
        .add("times_opened", times_opened)
        .add("reported", reported)
        .add_ms("ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    summary.print(header);
    header = false;
  }
  return 0;
}

const Registration kRegister{"register", "OUTDIR --case REF [--case REF]... [--search QUERY] FILE...", run_register};

}  // namespace
}  // namespace evidence_run
