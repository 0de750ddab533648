#pragma once
// The note list: one row per note of the open database, which rows the filters let through, the
// selection moved by keys, and the examiner's marks with their custody entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "custody/chain_log.hpp"
#include "nsf/note.hpp"
#include "shared/display_time.hpp"
#include "shared/marks.hpp"
#include "ui/list_keys.hpp"

namespace notes {

// One row of the note list, one per note of the open database.
struct NoteRow {
  std::string unid;         // 32 upper-case hex digits
  std::string created;
  std::string search_text;  // note id (8 lower-case hex digits), a blank, the UNID in lower case
  std::uint32_t note_id = 0;
  std::uint16_t note_class = 0;
  bool is_document = false;
};

// The counts of the enumeration of the open database.
struct EnumerationSummary {
  std::uint64_t notes_resolved = 0;
  std::uint64_t unresolved_entries = 0;  // every withheld slot, also those past the recording cap
  std::uint64_t bucket_slot_entries = 0;
  std::uint64_t file_position_entries = 0;
};

// A restriction of the list set by another view: its label and the note-row indexes it keeps.
struct ListRestriction {
  std::string label;
  std::set<std::size_t> rows;
};

// The list and its filters. Every change of what is listed sets `rows_dirty`.
struct NoteListState {
  std::vector<NoteRow> rows;
  std::vector<std::size_t> listed_rows;  // note-row indexes, in note order
  std::optional<std::size_t> selected_note;
  bool rows_dirty = true;
  std::optional<std::size_t> scroll_request;  // a position in `listed_rows` to bring into view
  std::string filter_text;
  bool documents_only = true;
  bool marked_only = false;
  std::optional<ListRestriction> list_restriction;
  bool export_whole_database = true;
  bool reproduce_folders = false;
  shared::MarksState marks;
};

// The rows, built when a file is opened.
std::vector<NoteRow> build_note_rows(std::span<const nsf::NoteHeader> notes);

// The documents (note class bit 0x0001) that are deletion stubs: they keep the document bit of the
// note they replaced and hold nothing else, so views name them beside the documents count.
std::uint64_t count_document_deletion_stubs(std::span<const nsf::NoteHeader> notes, nsf::Ods ods);

// The documents count as it is shown: "156", or "156 (156 deletion stubs)" / "7 (1 deletion stub)"
// when stubs are among them.
std::string format_document_count(std::uint64_t documents, std::uint64_t deletion_stubs);

// The indexes of the rows that pass, in note order: inside the restriction, marked (when
// `marked` is given), a document (when `documents_only`), and holding the filter text (trimmed,
// ASCII lower-cased) in their search text.
std::vector<std::size_t> listed_row_filter(std::span<const NoteRow> rows, const std::optional<ListRestriction>& restriction,
                                           const std::set<std::string>* marked, bool documents_only,
                                           std::string_view filter);

// Rebuilds `listed_rows` when they are dirty.
void refresh_listed_rows(NoteListState& list);

// The keys of one frame that act on the note list.
struct ListKeys {
  ui::NavigationKey navigation = ui::NavigationKey::None;
  bool mark_pressed = false;       // M
  bool next_mark_pressed = false;  // N
  bool shift_held = false;
};

// Toggles the mark of the selected note, saves the marks and records MARK or UNMARK.
void toggle_mark(NoteListState& list, custody::CustodyLog& log);

// The position of the next marked listed row after `position` (before it with `backwards`),
// wrapping round and never `position` itself; from the first (or last) row with no position.
std::optional<std::size_t> find_marked_row(const NoteListState& list, std::optional<std::size_t> position,
                                           bool backwards);

// One frame's keys: the M toggle, then the N jump or the navigation key. Returns true when the
// selection moved (a scroll request is then set).
bool apply_list_keys(NoteListState& list, const ListKeys& keys, custody::CustodyLog& log);

// The scroll offset that brings list position `position` about four rows below the top.
float scroll_offset_for(std::size_t position);

// What the side panel asked for in one frame.
struct NoteListRequests {
  bool rows_changed = false;
  bool mark_listed = false;
  bool unmark_listed = false;
  bool clear_marks = false;
  bool clear_restriction = false;
  std::optional<std::size_t> row_clicked;  // an index into the rows
};

// Carries out the panel's requests in their fixed order, with the marks saved and recorded.
void apply_list_requests(NoteListState& list, const NoteListRequests& requests, custody::CustodyLog& log);

// "{mark}0x{id}   {class}\n{time}": the label of one row, its time in the display zone.
std::string note_row_label(const NoteRow& row, bool marked, const shared::DisplayZone& zone);

}  // namespace notes
