/*
 * Checks a note list from the building of its rows out of headers, through filtering, to key
 * handling and the saving of marks. The shared fixture make_list gives predictable ids and UNIDs,
 * so expected values can be worked out from a row's index. Filters answer with indices into the
 * rows; the key and request tests read the outcome from the list state and from the entries held
 * by a custody log. Those tests set up a scratch home first, since marking also writes a marks
 * file.
 */
#include "notes/note_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/marks.hpp"
#include "support/temp_env.hpp"

namespace {

using ui::NavigationKey;

// Sixty-four hex digits, the length of a SHA-256; the marks file path is derived from it, so the
// save test can find the file again.
constexpr const char* kEvidenceSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `count` rows; the classes alternate document, form.
notes::NoteListState make_list(std::size_t count) {
  std::vector<nsf::NoteHeader> headers(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Row 1 gets 0x104 and row 3 gets 0x10C; the filter and log expectations rely on this.
    headers[i].note_id = static_cast<std::uint32_t>(0x100 + 4 * i);
    headers[i].note_class = i % 2 == 0 ? 0x0001 : 0x0004;
    // Each byte is the row index, so the UNID of row 5 begins 0505. The cast to one byte keeps
    // UNIDs distinct for up to 256 rows, and marks are keyed by UNID.
    headers[i].unid.fill(static_cast<std::uint8_t>(i));
  }
  notes::NoteListState list;
  list.rows = notes::build_note_rows(headers);
  list.documents_only = false;
  list.marks.evidence_sha256 = kEvidenceSha;
  list.marks.source_path = "/evidence/a.nsf";
  notes::refresh_listed_rows(list);
  return list;
}

TEST(NoteList, RowsCarryTheListTexts) {
  nsf::NoteHeader header;
  header.note_id = 0x1A;
  // Two class bits at once: the row still counts as a document although its label says Special.
  header.note_class = 0x0003;
  header.unid = {0xAB, 0xCD};
  const std::vector<notes::NoteRow> rows = notes::build_note_rows(std::vector<nsf::NoteHeader>{header});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].unid, "ABCD0000000000000000000000000000");
  EXPECT_EQ(rows[0].search_text, "0000001a abcd0000000000000000000000000000");
  EXPECT_TRUE(rows[0].is_document);
  EXPECT_EQ(notes::note_row_label(rows[0], false, shared::DisplayZone()), "  0x0000001A   Special\n(not in record)");
  // Four bytes: the mark symbol takes three in UTF-8, then one blank. An unmarked row has two
  // blanks in that place.
  EXPECT_EQ(notes::note_row_label(rows[0], true, shared::DisplayZone()).substr(0, 4), "\u25C6 ");
}

TEST(NoteList, FiltersComposeInOrder) {
  notes::NoteListState list = make_list(6);
  const std::set<std::string> marked = {list.rows[1].unid, list.rows[2].unid};
  const std::set<std::string> none;
  struct Case {
    const char* name;
    std::optional<notes::ListRestriction> restriction;
    // A null pointer turns the mark filter off; a pointer to an empty set leaves it on and lists
    // nothing.
    const std::set<std::string>* marked;
    bool documents_only;
    std::string filter;
    std::vector<std::size_t> expected;
  };
  // In the combined case the restriction leaves rows 1 to 4, and the document filter then drops
  // the forms 1 and 3. Typed text is trimmed, U+3000 included, and matched without regard to case.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, nullptr, false, "", {0, 1, 2, 3, 4, 5}},
      {"blank filter", std::nullopt, nullptr, false, " \t\u3000", {0, 1, 2, 3, 4, 5}},
      {"documents", std::nullopt, nullptr, true, "", {0, 2, 4}},
      {"marked only", std::nullopt, &marked, false, "", {1, 2}},
      {"marked only, no marks", std::nullopt, &none, false, "", {}},
      {"restriction and documents", notes::ListRestriction{"bar", {1, 2, 3, 4}}, nullptr, true, "", {2, 4}},
      {"filter on the id, upper case typed", std::nullopt, nullptr, false, " 0000010C ", {3}},
      {"filter on the UNID", std::nullopt, nullptr, false, "0505", {5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notes::listed_row_filter(list.rows, c.restriction, c.marked, c.documents_only, c.filter), c.expected)
        << c.name;
  }
}

TEST(NoteList, NavigationKeysStayInsideTheList) {
  struct Case {
    NavigationKey key;
    std::optional<std::size_t> from;
    std::optional<std::size_t> to;
  };
  // Twenty rows, so the last position is 19. Moves past either end are clamped, and a start of 25
  // is pulled back to 19.
  const std::vector<Case> cases = {
      {NavigationKey::PageDown, 10, 19}, {NavigationKey::PageUp, 10, 0}, {NavigationKey::Down, 19, 19},
      {NavigationKey::Up, 0, 0},         {NavigationKey::Home, 7, 0},    {NavigationKey::End, 3, 19},
      {NavigationKey::Home, {}, 0},      {NavigationKey::Up, {}, 0},     {NavigationKey::PageDown, {}, 0},
      {NavigationKey::End, {}, 19},      {NavigationKey::Up, 25, 19},    {NavigationKey::None, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::step_list_position(c.key, c.from, 20), c.to)
        << static_cast<int>(c.key) << " from " << c.from.value_or(999);
  }
  // An empty list has no position at all, so not even 0 is answered.
  EXPECT_EQ(ui::step_list_position(NavigationKey::Down, std::nullopt, 0), std::nullopt);
}

TEST(NoteList, KeysMoveTheSelectionAndAskForAScroll) {
  test_support::ScratchHome home;
  custody::CustodyLog log;
  notes::NoteListState list = make_list(20);
  list.selected_note = 9;
  EXPECT_TRUE(notes::apply_list_keys(list, {NavigationKey::Down}, log));
  EXPECT_EQ(list.selected_note, 10u);
  EXPECT_EQ(list.scroll_request, 10u);
  EXPECT_EQ(notes::scroll_offset_for(10), 216.0f);
  EXPECT_EQ(notes::scroll_offset_for(3), 0.0f);

  // A selected note filtered out of the list: Down goes to the first listed row.
  list.documents_only = true;
  list.rows_dirty = true;
  // Row 1 is a form, so the documents filter drops it and the key has no listed row to start from.
  list.selected_note = 1;
  notes::refresh_listed_rows(list);
  EXPECT_TRUE(notes::apply_list_keys(list, {NavigationKey::Down}, log));
  EXPECT_EQ(list.selected_note, 0u);
}

TEST(NoteList, NextMarkWrapsAndNeverAnswersTheCurrentRow) {
  test_support::ScratchHome home;
  notes::NoteListState list = make_list(6);
  list.marks.marked_unids = {list.rows[0].unid, list.rows[3].unid};
  EXPECT_EQ(notes::find_marked_row(list, std::nullopt, false), 0u);
  EXPECT_EQ(notes::find_marked_row(list, std::nullopt, true), 3u);
  EXPECT_EQ(notes::find_marked_row(list, 3, false), 0u);  // wraps to the top
  EXPECT_EQ(notes::find_marked_row(list, 0, true), 3u);   // Shift+N on the first row wraps to the end
  EXPECT_EQ(notes::find_marked_row(list, 1, false), 3u);
  list.marks.marked_unids = {list.rows[2].unid};
  // The sole marked row is the current one, so a full turn finds nothing.
  EXPECT_EQ(notes::find_marked_row(list, 2, false), std::nullopt);

  // N wins over a navigation key of the same frame; with no marked row found the key applies.
  custody::CustodyLog log;
  // From row 5 the search wraps round to row 2; Home would have given row 0, which tells the two
  // apart.
  list.selected_note = 5;
  EXPECT_TRUE(notes::apply_list_keys(list, {NavigationKey::Home, false, true, false}, log));
  EXPECT_EQ(list.selected_note, 2u);
  // Row 2 is now both selected and the only mark, and there is no navigation key to fall back on.
  EXPECT_FALSE(notes::apply_list_keys(list, {NavigationKey::None, false, true, false}, log));
}

TEST(NoteList, MarksAreSavedAndRecorded) {
  test_support::ScratchHome home;
  custody::CustodyLog log;  // bound to no evidence: entries are held in order
  notes::NoteListState list = make_list(4);
  list.marked_only = true;
  list.selected_note = 1;
  notes::apply_list_keys(list, {NavigationKey::None, true, true, false}, log);  // M; N is not looked at
  notes::apply_list_keys(list, {}, log);
  // Lowered by hand so that the check at the end shows a later request raised it again.
  list.rows_dirty = false;
  // All four rows are listed by hand. Row 1 is already marked, so the first request marks 3 and
  // the repeat 0; both are recorded.
  list.listed_rows = {0, 1, 2, 3};
  notes::apply_list_requests(list, {.mark_listed = true}, log);
  notes::apply_list_requests(list, {.mark_listed = true}, log);
  notes::apply_list_requests(list, {.unmark_listed = true}, log);
  notes::apply_list_requests(list, {.clear_marks = true}, log);

  std::vector<std::string> entries;
  for (const custody::HeldEntry& e : log.held_entries) entries.push_back(e.action + "|" + e.target + "|" + e.detail);
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "MARK|0x00000104|01010101010101010101010101010101",
                         "MARK||3 notes marked",
                         "MARK||0 notes marked",
                         "UNMARK||4 notes unmarked",
                         "UNMARK||0 notes unmarked (cleared)",
                     }));
  EXPECT_TRUE(list.rows_dirty);
  EXPECT_EQ(list.selected_note, 1u);  // M never moves the selection
  EXPECT_FALSE(list.marks.status);
  const std::optional<std::filesystem::path> marks_file = shared::make_marks_path(kEvidenceSha);
  ASSERT_TRUE(marks_file);
  EXPECT_TRUE(std::filesystem::exists(*marks_file));
}

TEST(NoteList, NoListedRowMeansKeysDoNothing) {
  test_support::ScratchHome home;
  custody::CustodyLog log;
  notes::NoteListState list = make_list(3);
  // No note is marked, so the list comes out empty while selected_note still names an existing
  // row.
  list.marked_only = true;
  list.rows_dirty = true;
  notes::refresh_listed_rows(list);
  list.selected_note = 0;
  EXPECT_FALSE(notes::apply_list_keys(list, {NavigationKey::End, true, false, false}, log));
  EXPECT_TRUE(list.marks.marked_unids.empty());
  EXPECT_TRUE(log.held_entries.empty());
}

}  // namespace
