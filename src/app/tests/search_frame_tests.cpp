// FIND IN NSF in the whole window, drawn headless: start, the worker's results taken in frame by
// frame, the custody entries, the export slot and opening a finding's note.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "custody/chain_log.hpp"
#include "harness/gui_harness.hpp"
#include "support/carve_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"

namespace {

using gui_test::find_item;

// Runs the whole app without a real window: each frame() calls the app's update once inside the
// harness, and the constructor draws one so that a trace exists from the start. Clicks are aimed
// at items of the last drawn frame, so whatever changes the app's state directly must be followed
// by frame() before the changed view can be clicked.
class Window {
 public:
  Window() : app_(app::App::create(dialogs_)) { frame(); }

  std::filesystem::path write_database(const std::string& name, const std::vector<test_support::SearchNote>& notes,
                                       const std::vector<test_support::PlannedNote>& deleted = {}) {
    auto bytes = test_support::build_search_database(notes);
    // Deleted notes stay in the bytes after the last record, where no RRV entry leads.
    for (const test_support::PlannedNote& note : deleted) {
      // Rounds the end of the file up to the next 0x100 boundary: a size of 0x1234 gives 0x1300,
      // and the file then grows to 0x1700. That size is already aligned, so the next deleted note
      // starts right there, 0x400 bytes after the one before.
      const std::size_t at = (bytes.size() + 0xFF) & ~std::size_t{0xFF};
      bytes.resize(at + 0x400, 0);
      test_support::plant_notes(bytes, {{at, note}});
    }
    const std::filesystem::path path = home_.root() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(const std::string& text) {
    const ui::TracedItem* item = find_item(harness_.last(), text);
    EXPECT_NE(item, nullptr) << text;
    // The item points into the last trace while the click draws new frames, so it is copied first.
    // A missing text fails the test at the check above and clicks a default item instead of
    // reading through null.
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    return harness_.click(copy, body());
  }
  // Opens the database, shows the panel and clicks Search for the query.
  void search(const std::filesystem::path& database, const std::string& query) {
    // Opening comes first because it empties the search panel, query included. The method returns
    // right after the click, with the search possibly still running; run_to_end() waits for it.
    app::open_evidence_file(app_, database);
    app_.select_tool(app::Tool::Search);
    frame();
    app_.search.query_text = query;
    frame();
    click("Search");
  }
  // Clicks SCAN FOR DELETED NOTES in the CARVE view and frames until the scan has ended.
  void carve() {
    app_.select_tool(app::Tool::Carve);
    frame();
    click("SCAN FOR DELETED NOTES");
    // The job is cleared from within a frame, so waiting has to keep drawing; the sleep gives the
    // worker time between frames. After 2000 frames the wait gives up and the check below fails.
    for (int i = 0; i < 2000 && app_.carve.job; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal check needs a function returning void, and it leaves only this helper, not the test
    // that called it.
    ASSERT_FALSE(app_.carve.job.has_value());
  }
  // Shows the panel, clicks Search and frames until the search has ended.
  void search_again() {
    // The file is not opened again and the query is not set, so the search reuses the text still
    // in the box.
    app_.select_tool(app::Tool::Search);
    frame();
    click("Search");
    run_to_end();
  }
  // The surfaces line of a findings export written now.
  std::string exported_surfaces() {
    const std::filesystem::path out = home_.root() / "surfaces.csv";
    // The answer is queued before the click, because the dialog is asked for while the click's
    // frames are drawn.
    dialogs_.answer(out);
    click("EXPORT LISTED FINDINGS");
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      // "# surfaces," is 11 characters long, so what remains is the list of names joined by "+". A
      // file without such a line gives an empty string.
      if (line.starts_with("# surfaces,")) return line.substr(11);
    }
    return "";
  }
  // Frames until the search has ended.
  void run_to_end() {
    for (int i = 0; i < 2000 && app_.search.job; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app_.search.job.has_value());
  }
  std::vector<custody::CustodyEntry> entries(const std::string& action) const {
    std::vector<custody::CustodyEntry> found;
    // The log is found by the hash of the file open now. Entries of a file opened earlier need its
    // hash saved beforehand.
    for (auto& entry : custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256))) {
      if (entry.action == action) found.push_back(std::move(entry));
    }
    return found;
  }

  app::App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }
  const test_support::ScratchHome& home() const { return home_; }

 private:
  // Members are built in this order and destroyed in reverse: the scratch home exists before the
  // app starts, and the dialogs the app was created with outlive it.
  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

// Three notes that give three hits for "acme": the first in field 1 (despite the capital) and in
// its body, the third in field 3, the second none. Several tests rely on these counts and
// positions.
std::vector<test_support::SearchNote> mail() {
  std::vector<test_support::SearchNote> notes(3);
  notes[0] = {1, {{1, "Acme invoice"}}, "Please pay the acme invoice.", {}};
  notes[1] = {1, {{1, "Lunch"}}, "nothing to see", {}};
  notes[2] = {1, {{3, "acme@example.com"}}, "", {}};
  return notes;
}

TEST(SearchWindow, AnEditDuringTheRunDoesNotChangeTheRecordedQuery) {
  Window w;
  w.search(w.write_database("mail.nsf", mail()), "acme");
  // Changes only the box's text after the run has started. The summary line, the custody entry and
  // the history must all still show the query the run began with.
  w.app().search.query_text = "edited meanwhile";
  w.run_to_end();
  const ui::DrawTrace& trace = w.frame();
  EXPECT_NE(find_item(trace, "3 hits for \"acme\" across 3 notes scanned"), nullptr);
  const auto searches = w.entries("SEARCH");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].target, "acme");
  EXPECT_EQ(searches[0].detail, "3 hits over 3 notes scanned");
  EXPECT_EQ(w.app().search.history, std::vector<std::string>{"acme"});
}

TEST(SearchWindow, AnOpenDuringTheRunEmptiesThePanelAndRecordsNoSearch) {
  Window w;
  w.search(w.write_database("first.nsf", mail()), "acme");
  // Saved now because the second open replaces the app's hash, and the first file's log is read by
  // it below.
  const std::string first_hash = w.app().evidence_sha256;
  // Without a job still held here, the open would have nothing to drop and the test would prove
  // nothing.
  ASSERT_TRUE(w.app().search.job.has_value());
  // Whatever the worker sent is still waiting: the open drops it.
  auto other = mail();
  // Different content gives the second file its own hash, and so its own custody log.
  other[1].fields = {{1, "other file"}};
  app::open_evidence_file(w.app(), w.write_database("second.nsf", other));
  EXPECT_FALSE(w.app().search.job.has_value());
  EXPECT_FALSE(w.app().search.open);
  EXPECT_TRUE(w.app().search.query_text.empty());
  EXPECT_TRUE(w.app().search.history.empty());
  // Gives a late result several frames in which it could wrongly show up.
  for (int i = 0; i < 5; ++i) w.frame();
  EXPECT_TRUE(w.app().search.hits.empty());
  for (const auto& entry : custody::read_custody_entries(custody::make_custody_log_path(first_hash))) {
    EXPECT_NE(entry.action, "SEARCH");
  }
  EXPECT_TRUE(w.entries("SEARCH").empty());
}

TEST(SearchWindow, ExportSlotAndOpeningAFinding) {
  Window w;
  w.search(w.write_database("mail.nsf", mail()), "acme");
  w.run_to_end();
  w.frame();

  const std::filesystem::path out = w.home().root() / "findings.csv";
  // Exporting twice to the same path separates the two records: custody gets an entry per export,
  // the session's file list only one per path.
  for (int i = 0; i < 2; ++i) {
    w.dialogs().answer(out);
    w.click("EXPORT LISTED FINDINGS");
  }
  EXPECT_TRUE(std::filesystem::exists(out));
  const auto exported = w.entries("FINDINGS_EXPORT");
  ASSERT_EQ(exported.size(), 2u) << "each export is recorded";
  EXPECT_EQ(exported[0].target, out.string());
  EXPECT_EQ(exported[0].detail, "search findings");
  std::size_t listed = 0;
  for (const auto& artifact : w.app().session_artifacts) listed += artifact.path == out;
  EXPECT_EQ(listed, 1u) << "the file is listed once among the session's files";
  const auto& asked = w.dialogs().asked().back().request;
  EXPECT_EQ(asked.title, "Export findings (extension picks the format)");
  // Searching backwards from position 0 can match only there, so this tests the prefix.
  EXPECT_EQ(asked.file_name.rfind("nsf-findings-", 0), 0u);

  w.dialogs().cancel();
  w.click("EXPORT LISTED FINDINGS");
  EXPECT_EQ(w.entries("FINDINGS_EXPORT").size(), 2u) << "a cancelled dialog records nothing";

  w.app().list.documents_only = false;
  w.app().list.filter_text = "no row has this";
  // Has the next frame rebuild the rows with the new filter, so the note is really hidden when its
  // finding is clicked.
  w.app().list.rows_dirty = true;
  w.frame();
  // The hit in field 3 is listed under this label, and only the note at index 2 has that field.
  w.click("From");
  EXPECT_EQ(w.app().list.selected_note, 2u);
  EXPECT_TRUE(w.app().list.filter_text.empty()) << "the filter hiding the note is switched off";
  EXPECT_FALSE(w.app().tool_views.shown(app::Tool::Search));
}

std::size_t carved_hits(const search::SearchPanelState& state) {
  return static_cast<std::size_t>(std::count_if(state.hits.begin(), state.hits.end(), [](const search::SearchHit& hit) {
    return hit.surface == search::Surface::CarvedCandidates;
  }));
}

TEST(SearchWindow, CarvedCandidatesAreOfferedOnceACarveFoundThem) {
  Window w;
  test_support::PlannedNote deleted = test_support::plain_note(0x7F00, 0);
  // Holds the word the tests search for, so the same query hits this note once it has been carved.
  deleted.items = {{1, 0x0004, test_support::text_value("acme draft, deleted"), {}}};
  const std::string not_carved = "fields+body+attachment-names+archive-contents+non-note-records";

  // Before a carve: no check box, nothing carved searched, and the export does not name the surface.
  w.search(w.write_database("mail.nsf", mail(), {deleted}), "acme");
  w.run_to_end();
  const ui::DrawTrace& before = w.frame();
  EXPECT_EQ(find_item(before, "Carved candidates"), nullptr);
  EXPECT_EQ(carved_hits(w.app().search), 0u);
  EXPECT_EQ(w.exported_surfaces(), not_carved);

  w.carve();
  ASSERT_EQ(w.app().carve.rows.size(), 1u);
  // The earlier findings predate the carve, so a new search is needed to cover its row.
  w.search_again();
  const ui::DrawTrace& after = w.frame();
  const ui::TracedItem* box = find_item(after, "Carved candidates");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->tooltip, "Search the records CARVE recovered. They passed structural checks and have no RRV entry to "
                          "verify their identity against, so a hit there is a hit in bytes that look like a deleted note.");
  const std::string warning_text =
      "1 carved candidate(s) searched. They are candidates, not identity-verified notes: a hit there says these bytes "
      "contain the term, not that a note did.";
  const ui::TracedItem* warning = find_item(after, warning_text);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->color, ui::make_palette(ui::Theme::Dark).warning);
  // Nothing has clicked the check box yet, so this hit also shows that the surface starts switched
  // on.
  EXPECT_EQ(carved_hits(w.app().search), 1u);
  EXPECT_EQ(w.exported_surfaces(), "fields+body+attachment-names+archive-contents+non-note-records+carved-candidates");

  // Switched off, the surface is neither searched nor named, and the warning goes.
  w.click("Carved candidates");
  EXPECT_FALSE(w.app().search.surfaces.carved);
  w.search_again();
  const ui::DrawTrace& off = w.frame();
  EXPECT_NE(find_item(off, "Carved candidates"), nullptr);
  EXPECT_EQ(find_item(off, warning_text), nullptr);
  EXPECT_EQ(carved_hits(w.app().search), 0u);
  EXPECT_EQ(w.exported_surfaces(), not_carved);
}

TEST(SearchWindow, OpeningANoteFromAToolClearsTheRawItemSelection) {
  Window w;
  w.search(w.write_database("mail.nsf", mail()), "acme");
  w.run_to_end();
  w.frame();
  // The raw items of another note are open with an item selected.
  w.app().raw_item_view.open = true;
  // The selection is an index into one note's items; kept across a change of note, it would point
  // at an unrelated item.
  w.app().raw_item_view.selected_item = 4;
  w.click("From");
  EXPECT_EQ(w.app().list.selected_note, 2u);
  EXPECT_FALSE(w.app().raw_item_view.selected_item.has_value());
  EXPECT_TRUE(w.app().raw_item_view.open) << "the explorer stays open";

  // The comm map, attachments and YARA panels open their notes through the same step.
  w.app().raw_item_view.selected_item = 1;
  // Calls the shared step directly with a list index, with no finding clicked, to show that the
  // clearing does not depend on the search panel.
  app::open_note_from_tool(w.app(), 0, app::Tool::Attachments);
  EXPECT_EQ(w.app().list.selected_note, 0u);
  EXPECT_FALSE(w.app().raw_item_view.selected_item.has_value());
  EXPECT_TRUE(w.app().raw_item_view.open);
}

}  // namespace
