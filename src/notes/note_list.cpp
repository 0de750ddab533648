/*
 * Turns note headers into display rows, filters them into a list of indexes, and applies a frame's
 * keys and panel requests to the selection and the marks. The shared state is NoteListState:
 * `listed_rows` and `selected_note` both hold indexes into `rows`, while keys and scrolling work
 * in positions within `listed_rows`. Marks are held by UNID, and a change to them is saved before
 * its custody entry is written. Changes to marks or the restriction only set `rows_dirty`, so the
 * list keeps its earlier content until refresh_listed_rows runs.
 */
#include "notes/note_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "custody/custody_action.hpp"
#include "nsf/item.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace notes {
namespace {

void record(custody::CustodyLog& log, custody::CustodyAction action, std::string_view target, std::string_view detail) {
  custody::append_custody_entry(log, shared::format_utc_now(), action, target, detail);
}

// Translates the selection from a row index to a list position: with `listed_rows` {2, 5, 9} and
// note 5 selected, the result is 1. A selected note that the filters hide has no position.
std::optional<std::size_t> listed_position(const NoteListState& list) {
  if (!list.selected_note) return std::nullopt;
  const auto it = std::find(list.listed_rows.begin(), list.listed_rows.end(), *list.selected_note);
  if (it == list.listed_rows.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.listed_rows.begin());
}

bool is_marked_at(const NoteListState& list, std::size_t position) {
  return shared::is_listed_row_marked(std::span<const NoteRow>(list.rows), std::span<const std::size_t>(list.listed_rows),
                                      list.marks, position);
}

}  // namespace

std::vector<NoteRow> build_note_rows(std::span<const nsf::NoteHeader> notes) {
  std::vector<NoteRow> rows;
  rows.reserve(notes.size());
  for (const nsf::NoteHeader& note : notes) {
    NoteRow row;
    row.unid = nsf::format_unid(note);
    row.created = shared::format_optional_timedate(note.created);
    // The filter lower-cases what is typed, so both parts must be lower case here to match. Note
    // id 0x1A2 is stored as "000001a2".
    row.search_text = fmt::format("{:08x} {}", note.note_id, shared::ascii_lower(row.unid));
    row.note_id = note.note_id;
    row.note_class = note.note_class;
    // Tests the bit rather than the whole value, since a class may carry other bits beside it.
    row.is_document = (note.note_class & 0x0001) != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint64_t count_document_deletion_stubs(std::span<const nsf::NoteHeader> notes, nsf::Ods ods) {
  return static_cast<std::uint64_t>(std::count_if(notes.begin(), notes.end(), [ods](const nsf::NoteHeader& note) {
    return (note.note_class & 0x0001) != 0 && nsf::is_deletion_stub(note, ods);
  }));
}

std::string format_document_count(std::uint64_t documents, std::uint64_t deletion_stubs) {
  if (deletion_stubs == 0) return std::to_string(documents);
  return fmt::format("{} ({} deletion stub{})", documents, deletion_stubs, deletion_stubs == 1 ? "" : "s");
}

// A null `marked` switches that test off, whereas an empty set lets no row through. The scan runs
// upwards, so the result is ascending and holds each index at most once.
std::vector<std::size_t> listed_row_filter(std::span<const NoteRow> rows, const std::optional<ListRestriction>& restriction,
                                           const std::set<std::string>* marked, bool documents_only,
                                           std::string_view filter) {
  const std::string needle = shared::ascii_lower(shared::trim_unicode_white_space(filter));
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (restriction && restriction->rows.count(i) == 0) continue;
    if (marked != nullptr && marked->count(rows[i].unid) == 0) continue;
    if (documents_only && !rows[i].is_document) continue;
    if (!needle.empty() && rows[i].search_text.find(needle) == std::string::npos) continue;
    listed.push_back(i);
  }
  return listed;
}

void refresh_listed_rows(NoteListState& list) {
  if (!list.rows_dirty) return;
  list.listed_rows = listed_row_filter(list.rows, list.list_restriction,
                                       list.marked_only ? &list.marks.marked_unids : nullptr, list.documents_only,
                                       list.filter_text);
  list.rows_dirty = false;
}

void toggle_mark(NoteListState& list, custody::CustodyLog& log) {
  // The selection is an index, so it is checked against the current rows before use.
  if (!list.selected_note || *list.selected_note >= list.rows.size()) return;
  const NoteRow& row = list.rows[*list.selected_note];
  custody::CustodyAction action = custody::action::MARK;
  // The erase is both test and removal: it returns 0 when the note had no mark, and the mark is
  // then added.
  if (list.marks.marked_unids.erase(row.unid) != 0) {
    action = custody::action::UNMARK;
  } else {
    list.marks.marked_unids.insert(row.unid);
  }
  shared::save_marks(list.marks);
  record(log, action, custody::note_target(row.note_id), row.unid);
  // With `marked_only` on, the toggled row may have to leave or join the list.
  list.rows_dirty = true;
}

std::optional<std::size_t> find_marked_row(const NoteListState& list, std::optional<std::size_t> position,
                                           bool backwards) {
  const std::size_t n = list.listed_rows.size();
  if (n == 0) return std::nullopt;
  // Visit every other position once, in order, starting next to `position` and wrapping round; with
  // no position every row, from the first (or the last).
  const std::size_t visits = position ? n - 1 : n;
  for (std::size_t step = 0; step < visits; ++step) {
    std::size_t candidate = 0;
    if (position) {
      // With n = 5 and position 1, forwards visits 2, 3, 4, 0 and backwards 0, 4, 3, 2. Adding n
      // before subtracting keeps the unsigned sum from dropping below zero.
      candidate = backwards ? (*position + n - 1 - step) % n : (*position + 1 + step) % n;
    } else {
      candidate = backwards ? n - 1 - step : step;
    }
    if (is_marked_at(list, candidate)) return candidate;
  }
  return std::nullopt;
}

bool apply_list_keys(NoteListState& list, const ListKeys& keys, custody::CustodyLog& log) {
  if (list.listed_rows.empty()) return false;
  // Taken before the toggle and still valid after it, because toggle_mark leaves `listed_rows` as
  // it is.
  const std::optional<std::size_t> position = listed_position(list);
  std::optional<std::size_t> target;
  if (keys.mark_pressed) {
    toggle_mark(list, log);
  } else if (keys.next_mark_pressed) {
    target = find_marked_row(list, position, keys.shift_held);
  }
  // Also reached when the N jump finds no other marked row, so a navigation key in the same frame
  // still acts.
  if (!target && keys.navigation != ui::NavigationKey::None) {
    target = ui::step_list_position(keys.navigation, position, list.listed_rows.size());
  }
  // Without a current position any target counts as a move.
  if (!target || (position && *target == *position)) return false;
  list.selected_note = list.listed_rows[*target];
  list.scroll_request = *target;
  return true;
}

// Rows count 36 each and 144 is four of them: position 10 gives 360 - 144 = 216, and positions 0
// to 4 give 0.
float scroll_offset_for(std::size_t position) {
  return std::max(0.0f, static_cast<float>(position) * 36.0f - 144.0f);
}

// Marking runs before unmarking and clearing, so a later request wins when several arrive
// together. Both bulk steps use the same `listed_rows`, which is not rebuilt in between.
void apply_list_requests(NoteListState& list, const NoteListRequests& requests, custody::CustodyLog& log) {
  std::set<std::string>& marked = list.marks.marked_unids;
  if (requests.mark_listed) {
    std::uint64_t added = 0;
    // Counts only new marks: with five rows listed and two already marked, `added` is 3. At zero
    // the save is skipped, but the custody entry is still written.
    for (std::size_t index : list.listed_rows) added += marked.insert(list.rows[index].unid).second ? 1 : 0;
    if (added > 0) shared::save_marks(list.marks);
    record(log, custody::action::MARK, "", custody::notes_marked_detail(added));
    list.rows_dirty = true;
  }
  if (requests.unmark_listed) {
    std::uint64_t removed = 0;
    for (std::size_t index : list.listed_rows) removed += marked.erase(list.rows[index].unid);
    if (removed > 0) shared::save_marks(list.marks);
    record(log, custody::action::UNMARK, "", custody::notes_unmarked_detail(removed));
    list.rows_dirty = true;
  }
  if (requests.clear_marks) {
    // The count must be read before the clear, or the entry would report 0.
    const std::uint64_t held = marked.size();
    marked.clear();
    shared::save_marks(list.marks);
    record(log, custody::action::UNMARK, "", custody::marks_cleared_detail(held));
    list.rows_dirty = true;
  }
  if (requests.clear_restriction) {
    list.list_restriction.reset();
    list.rows_dirty = true;
  }
  if (requests.rows_changed) list.rows_dirty = true;
  if (requests.row_clicked) list.selected_note = *requests.row_clicked;
}

// The time is converted when the label is made, so a change of display zone needs no rebuild of
// the rows.
std::string note_row_label(const NoteRow& row, bool marked, const shared::DisplayZone& zone) {
  return fmt::format("{}0x{:08X}   {}\n{}", marked ? "◆ " : "  ", row.note_id, shared::note_class_name(row.note_class),
                     zone.convert(row.created));
}

}  // namespace notes
