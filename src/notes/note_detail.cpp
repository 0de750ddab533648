#include "notes/note_detail.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "nsf/item.hpp"
#include "shared/format.hpp"
#include "ui/widgets.hpp"

namespace notes {
namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

NoteDetail build_note_detail(const nsf::NoteHeader& note) {
  const std::string_view class_name = shared::note_class_name(note.note_class);
  NoteDetail detail;
  detail.heading = ascii_upper(class_name) + " NOTE";
  detail.facts = {
      {"NoteID (rrv)", fmt::format("0x{:08X}", note.note_id)},
      {"UNID", nsf::format_unid(note)},
      {"Class", fmt::format("{} (0x{:04X})", class_name, note.note_class)},
      {"Created", shared::format_optional_timedate(note.created)},
      {"Modified", shared::format_optional_timedate(note.modified)},
      {"Items", std::to_string(note.item_count)},
      {"On disk", fmt::format("0x{:X}", note.file_offset)},
  };
  if (note.non_summary_size != 0) {
    detail.facts.push_back({"Non-summary", fmt::format("{} bytes (rich text / attachment)", note.non_summary_size)});
  }
  return detail;
}

void draw_fact_row(const FactRow& row, const ui::Palette& palette) {
  const ImVec2 cell_min = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(cell_min, ImVec2(cell_min.x + 110, cell_min.y + 16), true);
  ui::add_text(row.label, 11, palette.secondary_text);
  draw->PopClipRect();
  ImGui::SetCursorScreenPos(ImVec2(cell_min.x + 110, cell_min.y));
  ui::add_text(row.value, 11, palette.text);
  ImGui::SetCursorScreenPos(ImVec2(cell_min.x, std::max(ImGui::GetCursorScreenPos().y, cell_min.y + 16)));
}

void draw_note_detail(const NoteDetail& detail, const ui::Palette& palette) {
  ui::Card card(palette);
  ui::add_text(detail.heading, 11, palette.accent, ui::Family::Semibold);
  ImGui::Dummy(ImVec2(0, 6));
  for (const FactRow& row : detail.facts) draw_fact_row(row, palette);
}

}  // namespace notes
