/*
 * Draws the cross-search panel anew each frame from CrossSearchPanelState, top to bottom: title,
 * database buttons, error, query row, options, then progress, coverage, status and hits once the
 * state holds them. Clicks change that same state, directly or through the model's functions, so
 * parts drawn later in a frame already see the change. The searching itself runs on a worker; this
 * code just starts it and asks it to cancel. An export click is handed back in CrossPanelRequests,
 * because writing the file is left to the caller.
 */
#include "search/cross_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "search/panel_controls.hpp"
#include "shared/text.hpp"
#include "ui/widgets.hpp"

namespace search {
namespace {

// Shared by the query box and the progress bar, so that the two line up.
constexpr float query_box_width = 300;

void draw_title(CrossSearchPanelState& state, const ui::Palette& palette) {
  ui::add_text("CROSS-DATABASE SEARCH", 12, palette.accent, ui::Family::Semibold);
  // The button's width is worked out before it is drawn, to set it flush with the right edge. In a
  // window too narrow for that the offset is held at 0, which SameLine takes as "right after the
  // title".
  const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - close_width));
  ui::add_close_button(state.open);
  space(6);
}

// The dialog's failure is shown where a folder's error would be.
void report_dialog_error(CrossSearchPanelState& state, const std::string& error) {
  state.error = "could not show the file dialog: " + error;
}

void choose_folder(CrossSearchPanelState& state, platform::FileDialogs& dialogs) {
  // The result has two layers: a failed dialog is reported, while an empty choice changes nothing
  // and leaves an earlier error standing. add_database_folder itself sets or clears the error for
  // a chosen folder.
  const auto chosen = dialogs.choose_folder({"Select a folder of NSF databases", {}, ""});
  if (!chosen) return report_dialog_error(state, chosen.error());
  if (*chosen) add_database_folder(state, **chosen);
}

void choose_files(CrossSearchPanelState& state, platform::FileDialogs& dialogs) {
  const auto chosen = dialogs.open_files({"Select NSF databases", {{"Notes databases", {"nsf", "ntf", "nsg", "box"}}}, ""});
  if (!chosen) return report_dialog_error(state, chosen.error());
  if (chosen->empty()) return;
  // add_database_paths never touches the error, so an old one is cleared here; an empty selection
  // has already returned and keeps it.
  state.error.reset();
  add_database_paths(state, *chosen);
}

void draw_query_row(CrossSearchPanelState& state, const ui::Palette& palette) {
  space(6);
  // Enter and the button both end in start_cross_search, which ignores a blank query, an empty
  // list or a run in progress. Enter therefore needs no check of its own here.
  bool requested = edit_text("##cross_query", state.query, ImVec2(query_box_width, 0), false,
                             "Search every selected database", ImGuiInputTextFlags_EnterReturnsTrue, palette);
  ImGui::SameLine();
  if (cross_search_running(state)) {
    // This only asks the worker to stop. The panel counts as running for as long as state.job is
    // held.
    if (button("Cancel")) state.job->cancel();
  } else if (button("SEARCH ALL", nullptr, !state.databases.empty())) {
    requested = true;
  }
  space(4);
  if (requested) start_cross_search(state);
}

void draw_options(CrossSearchPanelState& state) {
  // The mode and the switches below may be changed during a run: start_cross_search compiles the
  // query and copies the switches into the job, so a change counts from the next start.
  constexpr std::array<std::pair<const char*, QueryMode>, 3> modes = {
      {{"Phrase", QueryMode::Phrase}, {"Keyword list", QueryMode::KeywordList}, {"Regex", QueryMode::Regex}}};
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (radio(modes[i].first, state.mode == modes[i].second)) state.mode = modes[i].second;
  }
  vertical_separator(6);
  checkbox("Field", state.fields);
  ImGui::SameLine();
  checkbox("Body", state.body);
  ImGui::SameLine();
  checkbox("Attachment names", state.attachment_names);
  ImGui::SameLine();
  checkbox("Documents only", state.documents_only);
}

void draw_progress(const CrossSearchProgress& progress, const ui::Palette& palette) {
  space(6);
  // Keeps the division defined when the total is 0.
  const double total = progress.total == 0 ? 1.0 : static_cast<double>(progress.total);
  // The index is the zero-based place of the database being read, so the bar shows finished
  // databases and the text the current one: index 2 of 5 fills 0.4 of the bar and reads "(3 of
  // 5)".
  const float fraction = static_cast<float>(std::min(1.0, static_cast<double>(progress.index) / total));
  ImGui::ProgressBar(fraction, ImVec2(query_box_width, 0), "");
  ui::add_text(fmt::format("Reading {} ({} of {})", progress.name, progress.index + 1, progress.total), 10.5f,
               palette.secondary_text);
}

void draw_coverage(const CrossSearchPanelState& state, const ui::Palette& palette) {
  space(8);
  ImGui::Separator();
  space(4);
  ui::add_text("COVERAGE", 11, palette.accent, ui::Family::Semibold);
  space(2);
  // Rows arrive as databases finish, so during a run both figures cover only the databases done so
  // far.
  if (const std::uint64_t unsearched = count_unsearched_rows(state); unsearched > 0) {
    ui::add_wrapped_text(fmt::format("\u26A0 {} of {} databases could not be searched. Their absence from the results "
                                     "below says nothing about their contents.",
                                     unsearched, state.rows.size()),
                         12, palette.danger);
    space(2);
  }
  for (const CrossCoverageRow& row : state.rows) {
    // A note on a row means the database was not fully searched, hence the danger colour. The line
    // may shorten the name, so the full path is given on hover.
    ui::add_text(coverage_line(row), 10.5f, row.note ? palette.danger : palette.secondary_text, ui::Family::Monospace);
    ui::hover_text_for_last_item(shared::path_to_utf8(row.path));
  }
}

void draw_export_row(const CrossSearchPanelState& state, const ui::Palette& palette, CrossPanelRequests& requests) {
  // Only the wish is recorded. The outcome shown below comes from export_cross_findings through
  // export_status, and stays until the next search starts.
  if (button("EXPORT FINDINGS CSV")) requests.export_findings = true;
  if (!state.export_status) return;
  if (state.export_status->written) {
    ui::add_wrapped_text("Wrote " + state.export_status->text, 11, palette.success);
  } else {
    ui::add_wrapped_text("\u26A0 " + state.export_status->text, 11, palette.danger);
  }
}

void draw_status(const CrossSearchPanelState& state, const ui::Palette& palette, CrossPanelRequests& requests) {
  space(6);
  // The caller must have checked that status is set. It is filled when the worker's final message
  // is applied, so the export button is not offered before a first run ends.
  ui::add_wrapped_text("\u25CF " + *state.status, 12, palette.success);
  if (state.result_cap_reached) {
    ui::add_wrapped_text("\u26A0 The result cap was reached; this list is not complete.", 12, palette.warning);
  }
  draw_export_row(state, palette, requests);
}

// Two lines: the database, note id, surface and where; then the snippet with the match marked.
// Rows do not react to clicks: the hits belong to other databases than the open one.
void draw_cross_hit_row(const SearchHit& hit, const std::string& database, const ui::Palette& palette) {
  ui::add_text(database, 10.5f, palette.accent);
  ImGui::SameLine();
  ui::add_text(fmt::format("0x{:08X}", hit.rrv), 10, palette.secondary_text, ui::Family::Monospace);
  ImGui::SameLine();
  ui::add_text(surface_row_tag(hit.surface), 10, palette.secondary_text, ui::Family::Monospace);
  ImGui::SameLine();
  ui::add_text(hit.where, 10.5f, palette.text, ui::Family::Semibold);
  ui::add_text(hit.snippet.before, 11, palette.secondary_text);
  // Zero spacing joins the three snippet parts into one unbroken piece of text with the match in
  // its own colour.
  ImGui::SameLine(0, 0);
  ui::add_text(hit.snippet.match, 11, palette.accent, ui::Family::Semibold);
  ImGui::SameLine(0, 0);
  ui::add_text(hit.snippet.after, 11, palette.secondary_text);
}

void draw_hits(const CrossSearchPanelState& state, const ui::Palette& palette) {
  space(8);
  ui::add_text(fmt::format("{} HITS", state.hits.size()), 11, palette.accent, ui::Family::Semibold);
  space(2);
  // Every row takes the same pitch, which the clipper needs to work out which rows are visible.
  // With an item spacing of 4 the pitch is 38: 3 hits make a list 114 high, while 7 would need 266
  // and are held to 260, with scrolling.
  const float pitch = cross_hit_row_height + ImGui::GetStyle().ItemSpacing.y;
  const float height = std::min(cross_hit_list_max_height, pitch * static_cast<float>(state.hits.size()));
  ImGui::BeginChild("##cross_hits", ImVec2(0, height), false);
  // A lasting empty string lets the choice below bind a reference to either side without copying a
  // name per row.
  static const std::string no_database;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(state.hits.size()), pitch);
  while (clipper.Step()) {
    for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
      const SearchHit& hit = state.hits[static_cast<std::size_t>(position)];
      // A hit's note_index is the place of its database in the run, and rows come in that order.
      // Hits are sent in batches before their database's row, so during a run the newest ones may
      // have no row yet and show no name.
      const std::string& database = hit.note_index < state.rows.size() ? state.rows[hit.note_index].name : no_database;
      const float top = ImGui::GetCursorPosY();
      draw_cross_hit_row(hit, database, palette);
      // Puts the next row exactly one pitch lower whatever height the text took, or the rows would
      // drift from the clipper's positions.
      ImGui::SetCursorPosY(top + pitch);
    }
  }
  ImGui::EndChild();
}

}  // namespace

void add_cross_databases(CrossSearchPanelState& state, const ui::Palette& palette, platform::FileDialogs* dialogs) {
  // The button is tested first so that it is drawn even without dialogs; a click then does
  // nothing.
  if (button("ADD FOLDER") && dialogs != nullptr) choose_folder(state, *dialogs);
  ImGui::SameLine();
  if (button("ADD FILE") && dialogs != nullptr) choose_files(state, *dialogs);
  ImGui::SameLine();
  // While a run goes on its hits name databases by their place in the list it was given: CLEAR
  // waits for the run to end or be cancelled.
  if (button("CLEAR", cross_search_running(state) ? "Cancel the running search first" : nullptr,
             !cross_search_running(state))) {
    clear_cross_databases(state);
  }
  ImGui::SameLine();
  ui::add_text(fmt::format("{} selected", state.databases.size()), 10.5f, palette.text);
}

CrossPanelRequests draw_cross_search_panel(CrossSearchPanelState& state, const ui::Palette& palette,
                                           platform::FileDialogs* dialogs) {
  CrossPanelRequests requests;
  draw_title(state, palette);
  ui::add_wrapped_text("Searches several databases in one pass - one per custodian is the usual shape. Each is read, "
                       "hashed and scanned on its own, then dropped.",
                       10.5f, palette.secondary_text);
  space(8);
  add_cross_databases(state, palette, dialogs);
  // Drawn after the database buttons, so a failed dialog shows in the same frame. An error from
  // starting a search, set by the query row below, shows in the next one.
  if (state.error) ui::add_wrapped_text("\u26A0 " + *state.error, 12, palette.danger);
  // Starting a search empties rows, status and hits, so the results of the previous run vanish
  // within this frame.
  draw_query_row(state, palette);
  draw_options(state);
  if (state.progress) draw_progress(*state.progress, palette);
  if (!state.rows.empty()) draw_coverage(state, palette);
  if (state.status) draw_status(state, palette, requests);
  if (!state.hits.empty()) draw_hits(state, palette);
  return requests;
}

}  // namespace search
