#include "app/cross_search_view.hpp"

#include <imgui.h>

#include <chrono>

#include "search/cross_panel.hpp"
#include "search/cross_search.hpp"
#include "shared/utc_time.hpp"

namespace app {

ExportOutcome export_cross_findings(App& app, const std::filesystem::path& path) {
  const search::FindingsExportOutcome outcome = search::export_cross_findings(app.cross_search, path, app.evidence_path);
  if (outcome.written) return ExportWritten{path};
  return ExportFailed{outcome.text};
}

void export_cross_findings_to_chosen_file(App& app, CentralAction& action) {
  if (app.dialogs == nullptr) return;
  const std::string stamp = shared::format_utc_stamp(std::chrono::system_clock::now());
  const auto chosen = app.dialogs->save_file(
      {"Export cross-database findings", {{"CSV", {"csv"}}}, search::cross_findings_file_name(stamp)});
  if (!chosen) {
    // Nothing was written: the line under the button says why, and there is no export to record.
    app.cross_search.export_status = search::FindingsExportOutcome{false, "save dialog: " + chosen.error()};
    return;
  }
  if (*chosen) action.cross_search_export = export_cross_findings(app, **chosen);
}

void draw_cross_search_view(App& app, const ui::Palette& palette, CentralAction& action) {
  search::CrossSearchPanelState& state = app.cross_search;
  state.open = true;
  // A scrolling area of its own: the central panel itself does not scroll, and many coverage
  // lines would push the status and the hits out of sight.
  ImGui::BeginChild("##cross_search");
  const search::CrossPanelRequests requests = search::draw_cross_search_panel(state, palette, app.dialogs);
  ImGui::EndChild();
  if (requests.export_findings) export_cross_findings_to_chosen_file(app, action);
  if (!state.open) app.tool_views.close(Tool::CrossSearch);
}

}  // namespace app
