#pragma once
// The note-list side panel: the counts, the marks and their actions, the restriction, the filters,
// the export choices and the listed rows. It draws and hands back requests; the update carries
// them out.

#include <cstddef>
#include <optional>

#include "notes/note_list.hpp"
#include "ui/palette.hpp"

namespace notes {

// Row height of the listed rows, in points.
inline constexpr float kNoteRowHeight = 36;

struct NoteListPanelInput {
  const std::optional<EnumerationSummary>& enumeration;
  std::size_t folder_count = 0;
  bool folder_membership_unavailable = false;
  std::optional<float> scroll_offset;  // scroll the rows here in this frame
};

NoteListRequests draw_note_list_panel(NoteListState& list, const NoteListPanelInput& input, const ui::Palette& palette);

}  // namespace notes
