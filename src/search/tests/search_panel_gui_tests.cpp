// The search panel drawn headless: what its lines say, and what its controls do.

#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "harness/gui_harness.hpp"
#include "search/search_panel.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;
using search::SearchHit;
using search::SearchPanelState;

const ui::Palette palette = ui::make_palette(ui::Theme::Dark);

class Panel {
 public:
  SearchPanelState state;
  search::SearchPanelInput input{0, 0};
  search::SearchPanelRequests requests;

  std::function<void()> body() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1100, 700));
      ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
      requests = search::draw_search_panel(state, palette, input);
      ImGui::End();
    };
  }
  const ui::DrawTrace& frame() { return harness.frame(body()); }
  const ui::DrawTrace& click(const char* text) {
    const ui::TracedItem* item = find_item(harness.last(), text);
    EXPECT_NE(item, nullptr) << text;
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    return harness.click(copy, body());
  }

  gui_test::GuiHarness harness{ImVec2(1280, 800)};
};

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
  const ui::TracedItem* status = find_item(trace, "2 hits for \"acme\ninvoice\" across 7 notes scanned");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->color, palette.success);
  const auto* cap = find_item(trace, "\u26A0 Result cap of 20000 reached - this list is not complete. Narrow the "
                                     "query or a surface to see every hit.");
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->color, palette.warning);
  EXPECT_NE(find_item(trace, "PER TERM"), nullptr);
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
  p.state.term_counts = {{"zzz", 0}};
  p.state.surfaces.fields = p.state.surfaces.body = p.state.surfaces.attachment_names = false;
  const ui::DrawTrace& trace = p.frame();
  EXPECT_EQ(find_item(trace, "0 hits for \"zzz\" across 0 notes scanned")->color, palette.secondary_text);
  EXPECT_NE(find_item(trace, "\u26A0 No surface selected - nothing would be searched."), nullptr);
  EXPECT_EQ(find_item(trace, "PER TERM"), nullptr);
  EXPECT_EQ(find_item(trace, "Carved candidates"), nullptr) << "no candidates, no check box";
  EXPECT_EQ(find_item(trace, "EXPORT LISTED FINDINGS"), nullptr);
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
  const Step steps[] = {
      {"Field", "asc", {1, 2, 0}},
      {"Field", "desc", {0, 2, 1}},
      {"Found", nullptr, {0, 1, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.click);
    p.click(step.click);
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
  p.state.hits[1].where = "row 1";
  EXPECT_NE(find_item(p.frame(), "1 of 3 findings listed"), nullptr);
}

TEST(SearchPanel, EndScrollsTheLastOf500RowsIntoView) {
  Panel p;
  finish(p.state, 500);
  p.frame();
  EXPECT_EQ(find_item(p.harness.last(), "row 499"), nullptr);
  p.harness.press_key(ImGuiKey_End);
  p.frame();
  EXPECT_EQ(p.state.selection, 499u);
  const ui::DrawTrace& trace = p.frame();
  const ui::TracedItem* last = find_item(trace, "row 499");
  ASSERT_NE(last, nullptr);
  const ui::TracedItem* snippet_end = nullptr;
  for (const auto& item : trace.items) {
    if (item.text == " now") snippet_end = &item;
  }
  ASSERT_NE(snippet_end, nullptr);
  EXPECT_LE(snippet_end->y + snippet_end->height, 700.0f) << "the row ends inside the panel";

  p.harness.press_key(ImGuiKey_Enter);
  p.frame();
  EXPECT_EQ(p.requests.open_note, 499u);
}

TEST(SearchPanel, RecordRowsOpenNothing) {
  Panel p;
  finish(p.state, 0);
  p.state.hits = {hit("record at 0x100", 7, search::Surface::NonNoteRecords), hit("Subject", 9)};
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
  const ui::TracedItem* rrv = find_item(trace, "0x0000002A");
  ASSERT_NE(rrv, nullptr);
  EXPECT_EQ(rrv->size, 10.5f);
  EXPECT_EQ(rrv->color, palette.secondary_text);
  const ui::TracedItem* where = find_item(trace, "Subject");
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->size, 11);
  EXPECT_GT(where->x, rrv->x + rrv->width) << "one line, rrv first";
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
  EXPECT_FALSE(find_item(empty, "Add 0 term(s)")->enabled);
  p.state.paste_text = "ACME\nPayroll\npayroll\nInvoice";
  p.frame();
  p.click("Add 4 term(s)");
  EXPECT_EQ(p.state.query_text, "Acme\ninvoice\nPayroll");
  EXPECT_NE(find_item(p.frame(), "1 term(s) added, 3 already in the list and not added twice"), nullptr);

  p.state.paste_window_open = false;
  p.frame();
  p.click("Phrase");
  const ui::DrawTrace& phrase = p.frame();
  EXPECT_EQ(find_item(phrase, "All terms"), nullptr);
  EXPECT_EQ(find_item(phrase, "Load terms file"), nullptr);
}

TEST(SearchPanel, RecentQueriesRow) {
  Panel p;
  p.state.history = {"acme ltd\ninvoice 88213\npayroll"};
  const ui::DrawTrace& trace = p.frame();
  EXPECT_NE(find_item(trace, "1 kept, this session only - never written to disk"), nullptr);
  EXPECT_NE(find_item(trace, "pick a query from this session"), nullptr);
}

}  // namespace
