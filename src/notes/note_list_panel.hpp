#pragma once
// The note-list side panel: the counts, the marks and their actions, the restriction, the filters,
// the export choices and the listed rows. It draws and hands back requests; the update carries
// them out.

#include <cstddef>
#include <optional>
#include <string>

#include "notes/note_list.hpp"
#include "ui/palette.hpp"

namespace notes {

// Row height of the listed rows, in points.
inline constexpr float kNoteRowHeight = 36;

// The outcome of the last document export as the panel shows it.
struct ExportStatusLine {
  std::string text;        // "● Exported {}" or "⚠ Export failed: {}"
  std::string hover_text;  // the output location
  bool failed = false;
};

struct NoteListPanelInput {
  const std::optional<EnumerationSummary>& enumeration;
  std::size_t folder_count = 0;
  bool folder_membership_unavailable = false;
  std::optional<float> scroll_offset;  // scroll the rows here in this frame
  std::optional<ExportStatusLine> export_status;
  const shared::DisplayZone& zone;  // the zone the rows' times are shown in
};

NoteListRequests draw_note_list_panel(NoteListState& list, const NoteListPanelInput& input, const ui::Palette& palette);

}  // namespace notes
