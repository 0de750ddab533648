// FIND IN NSF in the whole window, drawn headless: start, the worker's results taken in frame by
// frame, the custody entries, the export slot and opening a finding's note.

#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "custody/chain_log.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"

namespace {

using gui_test::find_item;

class Window {
 public:
  Window() : app_(app::App::create(dialogs_)) { frame(); }

  std::filesystem::path write_database(const std::string& name, const std::vector<test_support::SearchNote>& notes) {
    const auto bytes = test_support::build_search_database(notes);
    const std::filesystem::path path = home_.root() / name;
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
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    return harness_.click(copy, body());
  }
  // Opens the database, shows the panel and clicks Search for the query.
  void search(const std::filesystem::path& database, const std::string& query) {
    app::open_evidence_file(app_, database);
    app_.select_tool(app::Tool::Search);
    frame();
    app_.search.query_text = query;
    frame();
    click("Search");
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
    for (auto& entry : custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256))) {
      if (entry.action == action) found.push_back(std::move(entry));
    }
    return found;
  }

  app::App& app() { return app_; }
  test_support::ScriptedFileDialogs& dialogs() { return dialogs_; }
  const test_support::ScratchHome& home() const { return home_; }

 private:
  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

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
  const std::string first_hash = w.app().evidence_sha256;
  ASSERT_TRUE(w.app().search.job.has_value());
  // Whatever the worker sent is still waiting: the open drops it.
  auto other = mail();
  other[1].fields = {{1, "other file"}};
  app::open_evidence_file(w.app(), w.write_database("second.nsf", other));
  EXPECT_FALSE(w.app().search.job.has_value());
  EXPECT_FALSE(w.app().search.open);
  EXPECT_TRUE(w.app().search.query_text.empty());
  EXPECT_TRUE(w.app().search.history.empty());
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
  EXPECT_EQ(asked.file_name.rfind("nsf-findings-", 0), 0u);

  w.dialogs().cancel();
  w.click("EXPORT LISTED FINDINGS");
  EXPECT_EQ(w.entries("FINDINGS_EXPORT").size(), 2u) << "a cancelled dialog records nothing";

  w.app().list.documents_only = false;
  w.app().list.filter_text = "no row has this";
  w.app().list.rows_dirty = true;
  w.frame();
  w.click("From");
  EXPECT_EQ(w.app().list.selected_note, 2u);
  EXPECT_TRUE(w.app().list.filter_text.empty()) << "the filter hiding the note is switched off";
  EXPECT_FALSE(w.app().tool_views.shown(app::Tool::Search));
}

}  // namespace
