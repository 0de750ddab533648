// The cross-search panel drawn headless: its coverage lines and colours, the status and cap lines,
// the database buttons through scripted dialogs, and CLEAR while a run goes on.

#include <gtest/gtest.h>

#include <imgui.h>

#include <fstream>
#include <functional>
#include <string>

#include "harness/gui_harness.hpp"
#include "search/cross_panel.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace {

using gui_test::find_item;
using search::CrossCoverageRow;

// The panel is drawn with this palette and the tests compare against its entries, so they check
// the role of a colour and not its value.
const ui::Palette palette = ui::make_palette(ui::Theme::Dark);

// Holds the panel's state, the requests from its latest frame and the dialogs it asks, next to the
// harness that draws it. Tests set the state directly, draw a frame, then look up text in the
// trace.
class Panel {
 public:
  search::CrossSearchPanelState state;
  search::CrossPanelRequests requests;
  test_support::ScriptedFileDialogs dialogs;

  std::function<void()> body() {
    // The closure captures this, so it must not outlive the Panel. Each draw replaces requests, so
    // a request has to be read before another frame is drawn.
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1100, 760));
      ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
      requests = search::draw_cross_search_panel(state, palette, &dialogs);
      ImGui::End();
    };
  }
  const ui::DrawTrace& frame() { return harness.frame(body()); }
  // Looks the text up in the last trace, so a frame showing it must have been drawn first. The
  // item is copied because the pointer refers to a trace that drawing replaces. A missing text
  // fails the test and clicks an empty item instead of dereferencing null.
  const ui::DrawTrace& click(const char* text) {
    const ui::TracedItem* item = find_item(harness.last(), text);
    EXPECT_NE(item, nullptr) << text;
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    return harness.click(copy, body());
  }

  gui_test::GuiHarness harness{ImVec2(1280, 800)};
};

// No reason for failure means the row counts as searched; the last two values are 12 notes and 3
// hits.
CrossCoverageRow searched_row(std::string name) {
  return {std::move(name), std::string(64, 'c'), std::nullopt, 12, 3};
}

TEST(CrossPanel, CoverageOfEightWithTwoNotSearched) {
  Panel p;
  for (int i = 0; i < 6; ++i) p.state.rows.push_back(searched_row("custodian-" + std::to_string(i) + ".nsf"));
  // Too long for the name column, which is 28 characters wide, so it has to be shortened.
  p.state.rows[2].name = std::string(40, 'L');
  p.state.rows.push_back({"notes.txt", std::string(64, 'd'), "not a readable NSF: BadFileSignature { observed: [112, 108] }", 0, 0});
  p.state.rows.push_back({"gone.nsf", "", "could not read: No such file or directory", 0, 0});
  p.state.status = "18 hits across 6 databases; 2 could not be searched";
  const ui::DrawTrace& trace = p.frame();

  const auto* warning = find_item(trace, "\u26A0 2 of 8 databases could not be searched. Their absence from the results "
                                         "below says nothing about their contents.");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->color, palette.danger);
  // The cut name fills the column exactly: 9 letters, the ellipsis and 18 letters make 28. Of the
  // 64 hash characters, 16 are shown.
  const auto* cut = find_item(trace, std::string(9, 'L') + "\u2026" + std::string(18, 'L') +
                                         "       12 notes       3 hits  cccccccccccccccc");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->color, palette.secondary_text);
  // The 8 characters of the name and 20 spaces make up the same 28, which keeps the columns
  // aligned.
  const auto* unread = find_item(trace, "gone.nsf" + std::string(20, ' ') +
                                            "  NOT SEARCHED - could not read: No such file or directory");
  ASSERT_NE(unread, nullptr);
  EXPECT_EQ(unread->color, palette.danger);
  // The expected text comes from coverage_line itself, so this checks the colour and not the
  // wording.
  EXPECT_EQ(find_item(trace, search::coverage_line(p.state.rows[6]))->color, palette.danger);
  // The warning must stand under the heading and above the row of an unread database.
  EXPECT_LT(find_item(trace, "COVERAGE")->y, warning->y);
  EXPECT_LT(warning->y, unread->y);

  const auto* status = find_item(trace, "\u25CF 18 hits across 6 databases; 2 could not be searched");
  ASSERT_NE(status, nullptr);
  // The status keeps the success colour even with databases left out; the warning line carries the
  // danger colour.
  EXPECT_EQ(status->color, palette.success);
  EXPECT_EQ(find_item(trace, "\u26A0 The result cap was reached; this list is not complete."), nullptr);
  ASSERT_NE(find_item(trace, "EXPORT FINDINGS CSV"), nullptr) << "exportable also without hits";
  EXPECT_EQ(find_item(trace, "0 HITS"), nullptr);
}

TEST(CrossPanel, CapLineHitRowsAndExportRequest) {
  Panel p;
  p.state.rows = {searched_row("a.nsf")};
  search::SearchHit hit;
  hit.where = "Subject";
  hit.snippet = {"pay ", "acme", " now"};
  // The three parts are the text before the match, the match and the text after it; the match is
  // looked up on its own below, in the accent colour.
  hit.rrv = 0x2A;
  hit.note_index = 0;
  search::SearchHit orphan = hit;
  // There is one coverage row, so index 5 has no row to match. The hit must still be drawn and
  // counted.
  orphan.note_index = 5;
  orphan.surface = search::Surface::AttachmentNames;
  p.state.hits = {hit, orphan};
  // This text is shown as given, while "2 HITS" below comes from the two hits in the list.
  p.state.status = "20000 hits across 1 databases; 0 could not be searched";
  p.state.result_cap_reached = true;
  p.state.export_status = search::FindingsExportOutcome{true, "/out/x.csv"};
  p.frame();
  const ui::DrawTrace& trace = p.click("EXPORT FINDINGS CSV");
  // Read straight after the click, since the next frame would overwrite it.
  EXPECT_TRUE(p.requests.export_findings);

  const auto* cap = find_item(trace, "\u26A0 The result cap was reached; this list is not complete.");
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->color, palette.warning);
  EXPECT_EQ(find_item(trace, "Wrote /out/x.csv")->color, palette.success);
  EXPECT_NE(find_item(trace, "2 HITS"), nullptr);
  EXPECT_EQ(find_item(trace, "a.nsf")->color, palette.accent);
  EXPECT_NE(find_item(trace, "0x0000002A"), nullptr);
  EXPECT_NE(find_item(trace, "ATTACH"), nullptr);
  EXPECT_EQ(find_item(trace, "acme")->color, palette.accent);
}

TEST(CrossPanel, DatabaseButtonsAndSearchAll) {
  test_support::ScratchHome home;
  // The contents are no database, so adding the folder must go by extension: A.NSF and b.nsf are
  // taken whatever the case, and c.txt is left out.
  for (const char* name : {"b.nsf", "A.NSF", "c.txt"}) std::ofstream(home.root() / name) << "x";
  std::filesystem::create_directories(home.root() / "empty");
  Panel p;
  const ui::DrawTrace& first = p.frame();
  EXPECT_FALSE(find_item(first, "SEARCH ALL")->enabled) << "nothing listed";
  EXPECT_NE(find_item(first, "0 selected"), nullptr);

  // The answer has to be queued before the click that opens the dialog.
  p.dialogs.answer(home.root());
  p.click("ADD FOLDER");
  // Files picked by hand are not held to the extensions, so c.txt is added, while b.nsf is already
  // listed and must not appear twice.
  p.dialogs.answer(std::vector<std::filesystem::path>{home.root() / "c.txt", home.root() / "b.nsf"});
  p.click("ADD FILE");
  const std::vector<std::filesystem::path> listed = {home.root() / "A.NSF", home.root() / "b.nsf", home.root() / "c.txt"};
  EXPECT_EQ(p.state.databases, listed);
  ASSERT_EQ(p.dialogs.asked().size(), 2u);
  EXPECT_EQ(p.dialogs.asked()[0].kind, platform::DialogKind::ChooseFolder);
  EXPECT_EQ(p.dialogs.asked()[0].request.title, "Select a folder of NSF databases");
  EXPECT_EQ(p.dialogs.asked()[1].kind, platform::DialogKind::OpenFiles);
  EXPECT_EQ(p.dialogs.asked()[1].request.title, "Select NSF databases");
  const std::vector<std::string> extensions = {"nsf", "ntf", "nsg", "box"};
  EXPECT_EQ(p.dialogs.asked()[1].request.filters.at(0).extensions, extensions);

  // A folder without databases gives an error and leaves the three listed ones in place.
  p.dialogs.answer(home.root() / "empty");
  const ui::DrawTrace& after_empty = p.click("ADD FOLDER");
  const auto* error = find_item(after_empty, "\u26A0 no NSF databases in " + (home.root() / "empty").string());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->color, palette.danger);
  p.frame();
  EXPECT_NE(find_item(p.harness.last(), "3 selected"), nullptr);

  // A blank query: SEARCH ALL does nothing and shows nothing.
  p.state.query = "  ";
  // Clears the error left by the empty folder, so that one found after the click could come only
  // from the blank query.
  p.state.error.reset();
  p.click("SEARCH ALL");
  EXPECT_FALSE(search::cross_search_running(p.state));
  EXPECT_FALSE(p.state.error);
}

TEST(CrossPanel, ClearIsHeldBackWhileARunGoesOn) {
  Panel p;
  p.state.databases = {"a.nsf", "b.nsf"};
  p.state.rows = {searched_row("a.nsf")};
  // No worker is started: the test holds the worker's ends itself, so the panel sees a run for as
  // long as state.job is set.
  auto [job, ends] = shared::make_worker_job<search::CrossSearchEvent>();
  p.state.job = std::move(job);
  // The position counts from zero, so 1 of 2 is drawn as "2 of 2".
  p.state.progress = search::CrossSearchProgress{"b.nsf", 1, 2};
  const ui::DrawTrace& running = p.frame();
  const auto* clear = find_item(running, "CLEAR");
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->enabled);
  EXPECT_EQ(find_item(running, "SEARCH ALL"), nullptr);
  EXPECT_NE(find_item(running, "Reading b.nsf (2 of 2)"), nullptr);
  p.click("CLEAR");
  EXPECT_EQ(p.state.rows.size(), 1u) << "the run's rows stay while it goes on";

  // Cancel raises the flag shared with the worker, and the test then drops the job itself to end
  // the run.
  p.click("Cancel");
  EXPECT_TRUE(ends.cancel->load());
  p.state.job.reset();
  // CLEAR was disabled in the last trace, so a new frame is needed before the click looks it up
  // again.
  p.frame();
  p.click("CLEAR");
  EXPECT_TRUE(p.state.databases.empty());
  EXPECT_TRUE(p.state.rows.empty());
}

}  // namespace
