#include "app/search_view.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "carving/carve.hpp"
#include "search/search_panel.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace app {

search::SearchData search_data(const App& app) {
  search::SearchData data;
  data.evidence = app.evidence_bytes;
  data.notes = app.note_list;
  data.value_kinds = app.item_kinds;
  data.item_names = app.item_names;
  std::vector<search::RecordSpan> records;
  records.reserve(app.plausible_records->size());
  for (const PlausibleRecord& record : *app.plausible_records) {
    records.push_back({record.file_offset, record.rrv_id, record.stated_length});
  }
  data.record_spans = std::make_shared<const std::vector<search::RecordSpan>>(std::move(records));
  std::vector<search::RecordSpan> candidates;
  for (const carving::CarvedSpan& span : carving::carved_byte_spans(app.carve)) {
    candidates.push_back({span.file_offset, span.rrv_identifier, span.length});
  }
  data.candidate_spans = std::make_shared<const std::vector<search::RecordSpan>>(std::move(candidates));
  if (app.evidence_path) {
    data.source_path = shared::path_to_utf8(*app.evidence_path);
    data.evidence_path = app.evidence_path;
  }
  data.source_sha256 = app.evidence_sha256;
  return data;
}

void start_app_search(App& app) { search::start_search(app.search, search_data(app)); }

void load_terms_from_chosen_file(App& app) {
  if (app.dialogs == nullptr) return;
  const auto chosen = app.dialogs->open_file({"Load keyword list", {{"Text", {"txt", "csv", "lst"}}}, ""});
  if (!chosen) {
    app.search.error = "read terms file: " + chosen.error();
    return;
  }
  if (*chosen) search::load_keyword_file(app.search, **chosen);
}

ExportOutcome export_findings(App& app, const std::filesystem::path& path) {
  const search::FindingsExportOutcome outcome = search::export_listed_findings(app.search, search_data(app), path);
  if (outcome.written) return ExportWritten{path};
  return ExportFailed{outcome.text};
}

void export_findings_to_chosen_file(App& app, CentralAction& action) {
  if (app.dialogs == nullptr) return;
  const std::string stamp = shared::format_utc_stamp(std::chrono::system_clock::now());
  const auto chosen = app.dialogs->save_file({"Export findings (extension picks the format)",
                                              {{"CSV", {"csv"}}, {"JSON Lines", {"jsonl", "json"}}},
                                              "nsf-findings-" + stamp + ".csv"});
  if (!chosen) {
    // Nothing was written: the status says why, and there is no export to record.
    app.search.export_status = search::FindingsExportOutcome{false, "save dialog: " + chosen.error()};
    return;
  }
  if (*chosen) action.findings_export = export_findings(app, **chosen);
}

void draw_search_view(App& app, const ui::Palette& palette, CentralAction& action) {
  search::SearchPanelState& state = app.search;
  state.open = true;
  const search::SearchPanelInput input{app.carve.rows.size(), app.plausible_records->size(), app.display_zone};
  const search::SearchPanelRequests requests = search::draw_search_panel(state, palette, input);
  if (requests.start) start_app_search(app);
  if (requests.load_terms_file) load_terms_from_chosen_file(app);
  if (requests.export_findings) export_findings_to_chosen_file(app, action);
  if (requests.open_note) {
    // Like every tool's panel: the note opens and the view is left.
    open_note_from_tool(app, static_cast<std::size_t>(*requests.open_note), Tool::Search);
    state.open = false;
  }
  if (!state.open) app.tool_views.close(Tool::Search);
}

}  // namespace app
