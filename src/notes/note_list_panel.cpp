/*
 * Draws the note list's side panel from top to bottom and returns what the user asked for in that
 * frame. Checkboxes and the filter box write straight into NoteListState, and those that affect
 * the listing also raise `rows_changed`. Mark, restriction and selection changes are only
 * reported, for apply_list_requests to carry out, so `listed_rows` and the marks stay constant
 * while the rows are drawn.
 */
#include "notes/note_list_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "ui/draw_trace.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace notes {
namespace {

// Flips `value` in place and returns true only in the frame of the change. The trace and the hover
// test refer to the last item, so they must directly follow the checkbox.
bool checkbox(const char* label, bool& value, const char* hover_text) {
  const bool changed = ImGui::Checkbox(label, &value);
  ui::trace_last_item(ui::TracedItem::Kind::Button, label, hover_text != nullptr ? hover_text : "", {}, 12);
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  return changed;
}

// A small button; `id` tells apart buttons of the same caption.
bool small_button(const char* caption, const char* id) {
  // ImGui hides the text from "##" on but includes it in the widget's id. "Clear##clear-marks" and
  // "Clear##clear-restriction" therefore both read "Clear" yet stay separate buttons.
  const std::string label = std::string(caption) + "##" + id;
  const bool clicked = ImGui::SmallButton(label.c_str());
  ui::trace_last_item(ui::TracedItem::Kind::Button, caption, id, {}, 12);
  return clicked;
}

void draw_rows(NoteListState& list, std::optional<float> scroll_offset, const shared::DisplayZone& zone,
               NoteListRequests& requests, const ui::Palette& palette) {
  ImGui::BeginChild("##note_rows", ImVec2(0, 0), false);
  // Acts on the current window, so it must come after BeginChild or the outer panel would scroll
  // instead.
  if (scroll_offset) ImGui::SetScrollY(*scroll_offset);
  {
  // The inner block ends the font's scope before EndChild.
  ui::ScopedFont font(ui::Family::Proportional, 10.5f);
  ImGuiListClipper clipper;
  // The clipper hands out only the visible range, so labels are built for those rows alone. It
  // computes that range from one fixed height, so every row must keep to kNoteRowHeight.
  clipper.Begin(static_cast<int>(list.listed_rows.size()), kNoteRowHeight);
  while (clipper.Step()) {
    for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
      // `position` counts within the filtered list, while the selection and `row_clicked` use the
      // index into `rows`.
      const std::size_t index = list.listed_rows[static_cast<std::size_t>(position)];
      const NoteRow& row = list.rows[index];
      const bool marked = list.marks.marked_unids.count(row.unid) != 0;
      const std::string label = note_row_label(row, marked, zone);
      // The row's identity is its position; the label is evidence text and never an id or a format.
      ImGui::PushID(position);
      ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(palette.text));
      // The visible label is empty and "##row" is the same for every row; the pushed position
      // makes the id unique. The height is 4 less than the pitch given to the clipper.
      const bool activated =
          ImGui::Selectable("##row", list.selected_note == index, 0, ImVec2(0, kNoteRowHeight - 4));
      ImGui::PopStyleColor();
      ui::add_row_label(label, ImVec2(4, 2), 10.5f, palette.text, row.unid);
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(row.unid.data(), row.unid.data() + row.unid.size());
        ImGui::EndTooltip();
      }
      // Only noted here, so the highlight moves once the request has been applied.
      if (activated) requests.row_clicked = index;
      ImGui::PopID();
    }
  }
  }
  ImGui::EndChild();
}

}  // namespace

NoteListRequests draw_note_list_panel(NoteListState& list, const NoteListPanelInput& input, const ui::Palette& palette) {
  NoteListRequests requests;
  if (input.enumeration) {
    ui::add_text(fmt::format("{} NOTES VERIFIED", input.enumeration->notes_resolved), 11, palette.accent);
    if (input.enumeration->unresolved_entries > 0) {
      ui::add_text(fmt::format("{} flagged unresolved", input.enumeration->unresolved_entries), 10,
                   palette.secondary_text);
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (checkbox("Marked only", list.marked_only, "Compose with the other filters, then EXPORT")) {
    requests.rows_changed = true;
  }
  ImGui::SameLine();
  ui::add_text(fmt::format("{} marked", list.marks.marked_unids.size()), 12, palette.text);
  ui::same_line_if_fits(ui::button_width("Mark listed"));
  requests.mark_listed = small_button("Mark listed", "mark-listed");
  ui::same_line_if_fits(ui::button_width("Unmark listed"));
  requests.unmark_listed = small_button("Unmark listed", "unmark-listed");
  ui::same_line_if_fits(ui::button_width("Clear"));
  requests.clear_marks = small_button("Clear", "clear-marks");
  if (list.marks.status) ui::add_wrapped_text("\u26A0 Marks not saved: " + *list.marks.status, 12, palette.danger);
  if (list.list_restriction) {
    ImGui::Dummy(ImVec2(0, 4));
    // The number is the size of the restriction itself, not of what remains after the other
    // filters.
    ui::add_wrapped_text(
        fmt::format("Filtered to {} ({} notes)", list.list_restriction->label, list.list_restriction->rows.size()), 12,
        palette.warning);
    ui::same_line_if_fits(ui::button_width("Clear"));
    requests.clear_restriction = small_button("Clear", "clear-restriction");
  }
  if (const std::optional<ExportStatusLine>& status = input.export_status) {
    if (status->failed) {
      ui::add_wrapped_text(status->text, 12, palette.danger);
    } else {
      ui::add_wrapped_text(status->text, 12, palette.success);
      ui::hover_text_for_last_item(status->hover_text);
    }
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (checkbox("Documents only", list.documents_only, nullptr)) requests.rows_changed = true;
  // The result is ignored because this option changes what is exported, not what is listed.
  checkbox("Export the whole database", list.export_whole_database,
           "On: every enumerated note is exported, whatever this list is filtered to. Off: exactly the notes shown "
           "below.");
  if (input.folder_count > 0) {
    // The caption contains the count, so the widget's id changes with it; the tick survives
    // because its value lives in `list`.
    const std::string label = fmt::format("PST: reproduce {} Notes folder(s)", input.folder_count);
    checkbox(label.c_str(), list.reproduce_folders,
             "On: the PST gets the custodian's own folder tree. Off: messages are filed by form (Mail, Calendar, "
             "Tasks...).");
    if (list.reproduce_folders && input.folder_membership_unavailable) {
      ui::add_wrapped_text("\u26A0 This database does not record folder membership on its documents, so the folder "
                           "tree will be reproduced but every message lands in \"Unfiled (Notes folder membership not "
                           "recovered)\".",
                           12, palette.warning);
    }
  }
  // Comparing sizes is enough, since the filter lists each row at most once. With 40 of 156 notes
  // listed the warning shows; with all 156 listed it does not.
  if (!list.export_whole_database && list.listed_rows.size() != list.rows.size()) {
    ui::add_wrapped_text(fmt::format("\u26A0 Export will write {} of {} notes - the filtered view.",
                                     list.listed_rows.size(), list.rows.size()),
                         12, palette.warning);
  }
  ImGui::Dummy(ImVec2(0, 2));
  if (ui::edit_text("##filter", list.filter_text, ImVec2(-1, 0), false, "filter by rrv / UNID", 0, palette)) {
    requests.rows_changed = true;
  }
  ImGui::Dummy(ImVec2(0, 4));
  // Counts the list as last rebuilt, so a filter edit made just above is not yet reflected.
  ui::add_text(fmt::format("{} shown", list.listed_rows.size()), 10, palette.secondary_text);
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
  // Drawn last because the child window, with size (0, 0), takes all the space that is left.
  draw_rows(list, input.scroll_offset, input.zone, requests, palette);
  return requests;
}

}  // namespace notes
