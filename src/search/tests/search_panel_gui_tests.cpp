// The search panel drawn headless: what its lines say, and what its controls do.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "harness/gui_harness.hpp"
#include "search/query.hpp"
#include "search/search_panel.hpp"
#include "support/drawn_lines.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;
using search::SearchHit;
using search::SearchPanelState;

// Both the drawing and the colour checks use this one palette, so the expectations follow the
// theme if its colours change.
const ui::Palette palette = ui::make_palette(ui::Theme::Dark);

// Holds everything one headless panel needs between frames. A test edits state, input or size
// directly, draws with frame or click, then reads the returned trace for what was drawn and
// requests for what the panel asked for. Each draw overwrites requests, so it tells only about the
// latest one.
class Panel {
 public:
  SearchPanelState state;
  // The first number is the count of carved candidates and the second that of non-note records;
  // with zero candidates their check box is not drawn.
  search::SearchPanelInput input{0, 0};
  search::SearchPanelRequests requests;
  ImVec2 size{1100, 700};

  // The callback captures this and reads the members each time it runs, so a size or state changed
  // between frames takes effect at the next draw. The Panel has to stay in place while the
  // callback is in use.
  std::function<void()> body() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(size);
      ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
      requests = search::draw_search_panel(state, palette, input);
      ImGui::End();
    };
  }
  const ui::DrawTrace& frame() { return harness.frame(body()); }
  const ui::DrawTrace& click(const char* text) {
    const ui::TracedItem* item = find_item(harness.last(), text);
    EXPECT_NE(item, nullptr) << text;
    // The item is copied because the pointer leads into the last trace, while the click is given a
    // body to draw again. A missing text records a failure and clicks an empty item instead of
    // dereferencing null.
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    return harness.click(copy, body());
  }

  gui_test::GuiHarness harness{ImVec2(1280, 800)};
};

// note_index equals rrv, so a test can tell from requests.open_note which row was opened. The
// fixed snippet is drawn as separate parts, which is why tests can look for " now" alone.
SearchHit hit(std::string where, std::uint32_t rrv, search::Surface surface = search::Surface::Fields) {
  SearchHit h;
  h.where = std::move(where);
  h.term = "acme";
  h.snippet = {"pay ", "acme", " now"};
  h.rrv = rrv;
  h.note_index = rrv;
  h.surface = surface;
  return h;
}

// Puts the state where a completed two-term search would leave it, without running one. Rows are
// named "row 0" upwards with matching rrv, and the list is marked stale so that the next frame
// builds it. Hits are appended, so call it on a fresh state; tests that want their own rows pass 0
// and assign hits afterwards.
void finish(SearchPanelState& state, std::size_t hits) {
  state.last_query = "acme\ninvoice";
  state.walk_complete = true;
  state.notes_scanned = 7;
  state.notes_total = 7;
  state.term_counts = {{"acme", hits}, {"invoice", 0}};
  for (std::size_t i = 0; i < hits; ++i) state.hits.push_back(hit("row " + std::to_string(i), static_cast<std::uint32_t>(i)));
  state.listed_stale = true;
}

TEST(SearchPanel, StatusPerTermCapAndCoverageLines) {
  Panel p;
  finish(p.state, 2);
  p.state.result_cap_reached = true;
  p.input = {3, 4};
  p.state.archive_coverage.archives_opened = 1;
  p.state.archive_coverage.members_present = 2;
  p.state.archive_coverage.members_searched = 1;
  p.state.archive_coverage.members_encrypted = 1;
  const ui::DrawTrace& trace = p.frame();
  // The query is shown as it was typed, with the line break between its terms still in the text.
  const ui::TracedItem* status = find_item(trace, "2 hits for \"acme\ninvoice\" across 7 notes scanned");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->color, palette.success);
  const auto* cap = find_item(trace, "\u26A0 Result cap of 20000 reached - this list is not complete. Narrow the "
                                     "query or a surface to see every hit.");
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->color, palette.warning);
  EXPECT_NE(find_item(trace, "PER TERM"), nullptr);
  // The count is right-aligned in six columns and followed by two blanks, so 2 appears as five
  // blanks and the digit. A term without hits is still listed, in the secondary colour.
  EXPECT_EQ(find_item(trace, "     2  acme")->color, palette.text);
  EXPECT_EQ(find_item(trace, "     0  invoice")->color, palette.secondary_text);
  EXPECT_NE(find_item(trace, "[acme]"), nullptr) << "two terms: the term is shown in the rows";
  const auto* carved = find_item(trace, "3 carved candidate(s) searched. They are candidates, not identity-verified notes: "
                                        "a hit there says these bytes contain the term, not that a note did.");
  ASSERT_NE(carved, nullptr);
  EXPECT_EQ(carved->color, palette.warning);
  EXPECT_NE(find_item(trace, "4 non-note record(s) searched as raw printable text. They are not parsed: a hit there "
                             "says the term is in the database, not which field of which note it belongs to."),
            nullptr);
  // The expected text comes from the same function the panel's wording must agree with; its exact
  // sentences are pinned in the model tests.
  const auto* archives = find_item(trace, search::describe_archive_coverage(p.state.archive_coverage));
  ASSERT_NE(archives, nullptr);
  EXPECT_EQ(archives->color, palette.warning) << "a member was not searched";
  EXPECT_NE(find_by_tooltip(trace, "Search the records CARVE recovered. They passed structural checks and have no RRV "
                                   "entry to verify their identity against, so a hit there is a hit in bytes that look "
                                   "like a deleted note."),
            nullptr);
  EXPECT_NE(find_by_tooltip(trace, "Search the records the RRV table points at that are not notes, as raw printable "
                                   "text. They are not parsed, so a hit says the term is in the database and where in "
                                   "the file - not which field of which note."),
            nullptr);
  EXPECT_NE(find_item(trace, "2 of 2 findings listed"), nullptr);
}

TEST(SearchPanel, NothingFoundAndNoSurface) {
  Panel p;
  p.state.last_query = "zzz";
  p.state.walk_complete = true;
  // With a single term the PER TERM block is left out, since it would only repeat the status line.
  p.state.term_counts = {{"zzz", 0}};
  p.state.surfaces.fields = p.state.surfaces.body = p.state.surfaces.attachment_names = false;
  const ui::DrawTrace& trace = p.frame();
  EXPECT_EQ(find_item(trace, "0 hits for \"zzz\" across 0 notes scanned")->color, palette.secondary_text);
  EXPECT_NE(find_item(trace, "\u26A0 No surface selected - nothing would be searched."), nullptr);
  EXPECT_EQ(find_item(trace, "PER TERM"), nullptr);
  EXPECT_EQ(find_item(trace, "Carved candidates"), nullptr) << "no candidates, no check box";
  EXPECT_EQ(find_item(trace, "EXPORT LISTED FINDINGS"), nullptr);
  // The panel omits this sentence when no archive was met, whereas the findings export writes it
  // even then.
  EXPECT_EQ(find_item(trace, "No archive attachments were encountered."), nullptr);
}

TEST(SearchPanel, SortAndFilterRow) {
  Panel p;
  finish(p.state, 3);
  p.state.hits[0].where = "b";
  p.state.hits[1].where = "A";
  p.state.hits[2].where = "a";
  p.frame();
  struct Step {
    const char* click;
    const char* indicator;  // none: no indicator
    std::vector<std::size_t> listed;
  };
  // The first click on Field sorts ascending and the second reverses it; with b, A, a that gives
  // 1, 2, 0 and then 0, 2, 1. Found returns to the order of discovery and shows no direction.
  const Step steps[] = {
      {"Field", "asc", {1, 2, 0}},
      {"Field", "desc", {0, 2, 1}},
      {"Found", nullptr, {0, 1, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.click);
    p.click(step.click);
    // One more frame is drawn after the click so that the trace shows the header as the click left
    // it.
    const ui::DrawTrace& trace = p.frame();
    EXPECT_EQ(p.state.listed, step.listed);
    EXPECT_EQ(find_item(trace, "asc") != nullptr, step.indicator && std::string(step.indicator) == "asc");
    EXPECT_EQ(find_item(trace, "desc") != nullptr, step.indicator && std::string(step.indicator) == "desc");
  }
  p.state.filter_text = "A";
  p.state.listed_stale = true;
  EXPECT_NE(find_item(p.frame(), "3 of 3 findings listed"), nullptr) << "'a' is in every snippet";
  p.state.filter_text = "ROW 1";
  p.state.listed_stale = true;
  // The row is renamed after the flag is raised but before the next draw, and the list is only
  // rebuilt in that draw, so the filter sees the new name. The upper-case filter still matches it.
  p.state.hits[1].where = "row 1";
  EXPECT_NE(find_item(p.frame(), "1 of 3 findings listed"), nullptr);
}

TEST(SearchPanel, EndScrollsTheLastOf500RowsIntoView) {
  Panel p;
  finish(p.state, 500);
  p.frame();
  // Rows outside the visible part leave no text in the trace, so finding "row 499" later proves
  // that the list scrolled.
  EXPECT_EQ(find_item(p.harness.last(), "row 499"), nullptr);
  p.harness.press_key(ImGuiKey_End);
  p.frame();
  EXPECT_EQ(p.state.selection, 499u);
  // The selection has already moved by the previous frame; this further one gives the scroll
  // position time to settle before rows are measured.
  const ui::DrawTrace& trace = p.frame();
  const ui::TracedItem* last = find_item(trace, "row 499");
  ASSERT_NE(last, nullptr);
  const ui::TracedItem* snippet_end = nullptr;
  // Every visible row draws " now", so the loop runs to the end and keeps the last one, which
  // belongs to the bottom row.
  for (const auto& item : trace.items) {
    if (item.text == " now") snippet_end = &item;
  }
  ASSERT_NE(snippet_end, nullptr);
  EXPECT_LE(snippet_end->y + snippet_end->height, 700.0f) << "the row ends inside the panel";

  p.harness.press_key(ImGuiKey_Enter);
  p.frame();
  // Row 499 was built with note_index 499, so the request names the selected row's note.
  EXPECT_EQ(p.requests.open_note, 499u);
}

TEST(SearchPanel, RecordRowsOpenNothing) {
  Panel p;
  finish(p.state, 0);
  p.state.hits = {hit("record at 0x100", 7, search::Surface::NonNoteRecords), hit("Subject", 9)};
  // no_note_index marks a row without a note behind it. Clicking such a row must leave open_note
  // unset, while the ordinary row after it asks for note 9.
  p.state.hits[0].note_index = search::no_note_index;
  p.state.listed_stale = true;
  p.frame();
  p.click("record at 0x100");
  EXPECT_FALSE(p.requests.open_note.has_value());
  p.click("Subject");
  EXPECT_EQ(p.requests.open_note, 9u);
}

// A row's first line: the surface tag at 10 points in the accent colour, the rrv at 10.5 and the
// note class at 10.5 in the secondary text colour, the where text at 11.
TEST(SearchPanel, RowFirstLineSizesAndColours) {
  Panel p;
  finish(p.state, 0);
  p.state.hits = {hit("Subject", 0x2A)};
  p.state.listed_stale = true;
  p.frame();
  const ui::DrawTrace& trace = p.frame();
  // The rrv is printed with eight hex digits, so 0x2A appears padded with zeros.
  const ui::TracedItem* rrv = find_item(trace, "0x0000002A");
  ASSERT_NE(rrv, nullptr);
  EXPECT_EQ(rrv->size, 10.5f);
  EXPECT_EQ(rrv->color, palette.secondary_text);
  const ui::TracedItem* where = find_item(trace, "Subject");
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->size, 11);
  EXPECT_GT(where->x, rrv->x + rrv->width) << "one line, rrv first";
}

// Thai as its words, written one after another without blanks as Thai is.
constexpr std::string_view kThaiWords[] = {"สมุด", "บันทึก", "นี้", "เก็บ", "รายงาน", "การ", "ประชุม", "รายการ", "งาน",
                                           "ที่", "ต้อง", "ทำ", "และ", "ความ", "คิด", "ส่วน", "ตัว", "ไว้", "ใน",
                                           "ฐาน", "ข้อมูล", "เดียวกัน", "ทุก", "เอกสาร", "สามารถ", "จัด", "หมวด"};

// A snippet longer than its row wraps at the row's edge where its script lets a line break, its
// first line full before it breaks, in every script; the row holds both lines.
TEST(SearchPanel, SnippetsWrapFullLinesByTheirScript) {
  std::string thai;
  for (const std::string_view word : kThaiWords) thai += word;
  // Thai has no blanks to split at, so this rule carries the word list itself to tell where a line
  // may break.
  const test_support::WordRule thai_words{std::string_view::npos, kThaiWords};
  struct Case {
    const char* script;
    std::string text;
    std::string_view match;
    test_support::WordRule words;
  };
  // Each text is paired with the rule for its script: English and Korean break at blanks, Chinese
  // and Japanese by the ideographic rule. In those two the match starts right after the Latin
  // word, so the change of script and the change of font weight fall at the same place.
  const Case cases[] = {
      {"English",
       "The notebook keeps meeting notes, lists of things to do and personal thoughts in one database; every document "
       "can be filed by category and found again quickly with a full-text search.",
       "database", test_support::kSpacedWords},
      {"Chinese after a Latin word", "Notes 筆記本會列出這個資料庫中所有的文件，每份文件都可以依照類別歸檔並在檢視中排序",
       "筆記本", test_support::kIdeographicWords},
      {"Japanese after a Latin word", "Notes アプリケーションでは、会議の記録や作業の一覧、個人的な考えを保存できます。",
       "アプリケーション", test_support::kIdeographicWords},
      {"Korean", "회의 내용과 할 일 목록, 개인적인 생각을 하나의 데이터베이스에 기록할 수 있으며 각 문서는 범주별로 분류합니다.",
       "데이터베이스에", test_support::kSpacedWords},
      {"Thai", thai, "ประชุม", thai_words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Panel p;
    finish(p.state, 0);
    p.state.term_counts = {{std::string(c.match), 1}};
    SearchHit h = hit(c.script, 1);
    // Position and length are in bytes, not characters, which matters for all the scripts here but
    // English.
    const std::size_t at = c.text.find(c.match);
    h.snippet = search::make_snippet(c.text, at, at + c.match.size());
    p.state.hits = {h};
    p.state.listed_stale = true;
    p.frame();  // asks for the snippet's characters
    p.frame();  // draws them
    // A row about two thirds as wide as the snippet's one line.
    const float one_line = ui::text_width(h.snippet.before, 11) +
                           ui::text_width(h.snippet.match, 11, ui::Family::Semibold) +
                           ui::text_width(h.snippet.after, 11);
    // At 0.6 of the full length the text cannot fit on one line, while two lines offer 1.2 times
    // its length, enough for it even when the first breaks a little early. The match was measured
    // in semibold because it is drawn that way and has other widths.
    p.size.x = one_line * 0.6f + 40;
    p.frame();
    const ui::DrawTrace& trace = p.frame();

    const ImGuiWindow* list = nullptr;
    // ImGui builds a child window's full name from its parent's name and an id, so the results
    // list is found by a part of its name.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (std::string_view(window->Name).find("##search_results") != std::string_view::npos) list = window;
    }
    ASSERT_NE(list, nullptr);
    const float right = list->ContentRegionRect.Max.x - 4;  // the row's right edge
    const ui::TracedItem* tag = find_item(trace, "FIELD");
    ASSERT_NE(tag, nullptr);
    const auto matched = test_support::match_text_lines(test_support::drawn_lines(trace, c.script, {}),
                                                        h.snippet.before + h.snippet.match + h.snippet.after);
    ASSERT_TRUE(matched) << "the drawn lines do not join up to the snippet";
    const std::vector<test_support::DrawnLine>& lines = matched->front();
    ASSERT_EQ(lines.size(), 2u);
    // The callback gives the width of a line's first word. The first line counts as full when the
    // word that starts the second would not have fitted before the right edge.
    test_support::expect_filled_lines(lines, lines.front().x, right, [&](std::string_view line) {
      return ui::text_width(test_support::first_word(line, c.words), 11);
    });
    // The row's only tag stands in for its top edge, and 11 is the snippet's text size, so the
    // check covers the height of the second line.
    EXPECT_LE(lines.back().y + 11, tag->y + search::search_row_height) << "the second line lies inside the row";
  }
}

TEST(SearchPanel, PasteWindowMergesIntoTheKeywordList) {
  Panel p;
  p.state.mode = search::QueryMode::KeywordList;
  p.state.query_text = "Acme\ninvoice";
  p.frame();
  p.click("Paste terms");
  EXPECT_TRUE(p.state.paste_window_open);
  const ui::DrawTrace& empty = p.frame();
  ASSERT_NE(find_item(empty, "Add 0 term(s)"), nullptr);
  // With nothing pasted the button is still drawn but disabled.
  EXPECT_FALSE(find_item(empty, "Add 0 term(s)")->enabled);
  p.state.paste_text = "ACME\nPayroll\npayroll\nInvoice";
  p.frame();
  // The button counts the pasted terms before duplicates are removed, so it offers 4 although only
  // Payroll ends up being added.
  p.click("Add 4 term(s)");
  EXPECT_EQ(p.state.query_text, "Acme\ninvoice\nPayroll");
  EXPECT_NE(find_item(p.frame(), "1 term(s) added, 3 already in the list and not added twice"), nullptr);

  // The paste window is closed first so that it does not lie over the mode buttons. The controls
  // checked below belong to the keyword list and must vanish in Phrase mode.
  p.state.paste_window_open = false;
  p.frame();
  p.click("Phrase");
  const ui::DrawTrace& phrase = p.frame();
  EXPECT_EQ(find_item(phrase, "All terms"), nullptr);
  EXPECT_EQ(find_item(phrase, "Load terms file"), nullptr);
}

TEST(SearchPanel, RecentQueriesRow) {
  Panel p;
  // The three lines are one stored query, so the row counts 1 kept and not 3.
  p.state.history = {"acme ltd\ninvoice 88213\npayroll"};
  const ui::DrawTrace& trace = p.frame();
  EXPECT_NE(find_item(trace, "1 kept, this session only - never written to disk"), nullptr);
  EXPECT_NE(find_item(trace, "pick a query from this session"), nullptr);
}

}  // namespace
