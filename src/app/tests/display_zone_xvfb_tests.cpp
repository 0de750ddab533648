// The display time zone in the real window under a virtual X server: "Japan - Tokyo (JST)" picked as
// the About window picks it, then a mail database's note list, note view and a search finding in a
// time field read in +09:00, and the note header keeps the time as stored beside it. A screenshot of
// each is saved in the build folder.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "support/about_model.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"

namespace {

// The first item of the frame whose text holds `part`.
const ui::TracedItem* find_text(const ui::DrawTrace& trace, std::string_view part) {
  for (const ui::TracedItem& item : trace.items) {
    if (item.text.find(part) != std::string::npos) return &item;
  }
  return nullptr;
}

std::size_t row_of(std::string_view label) {
  const auto& choices = support::display_timezone_choices();
  for (std::size_t row = 0; row < choices.size(); ++row) {
    if (choices[row].label == label) return row;
  }
  ADD_FAILURE() << label;
  return 0;
}

// A note of the corpus mail file hfinn.nsf, read from its bytes beforehand: its creation time as
// stored (at -04:00) and the same instant in Tokyo; its PostedDate field as stored and in Tokyo.
constexpr std::string_view kDatabase = "Leyrer-PNP__domino-c-api-samples__hfinn.nsf";
constexpr std::string_view kNoteUnid = "@@UNID@@";
constexpr std::string_view kCreatedStored = "@@CREATED_STORED@@";
constexpr std::string_view kCreatedTokyo = "@@CREATED_TOKYO@@";
constexpr std::string_view kFieldQuery = "@@QUERY@@";
constexpr std::string_view kFieldTokyo = "@@FIELD_TOKYO@@";

TEST(DisplayZoneWindow, TokyoTimesInTheNoteListNoteViewAndSearch) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();

  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  bool list_seen = false, header_seen = false, stored_seen = false, finding_seen = false;
  int searched_at = -1, finished_at = -1;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      support::choose_timezone(app.about, row_of("Japan - Tokyo (JST)"));
      app::open_evidence_file(app, *corpus / std::string(kDatabase));
      app.list.documents_only = false;
      for (std::size_t i = 0; i < app.list.rows.size(); ++i) {
        if (app.list.rows[i].unid == kNoteUnid) app.list.selected_note = i;
      }
      EXPECT_TRUE(app.list.selected_note);
    }
    // The frame after the pick and the open: the note's row and its view in Tokyo time.
    if (frame == 3) {
      list_seen = find_text(trace, "\n" + std::string(kCreatedTokyo)) != nullptr;  // the row's second line
      const ui::TracedItem* header = find_text(trace, std::string(kCreatedTokyo) + "  (stored " + std::string(kCreatedStored) + ")");
      header_seen = header != nullptr;
      stored_seen = find_text(trace, "(stored " + std::string(kCreatedStored) + ")") != nullptr;
      test_support::capture(dir / "display-zone-note-tokyo.png");
      app.select_tool(app::Tool::Search);
      app.search.query_text = std::string(kFieldQuery);
      app::start_app_search(app);
      searched_at = frame;
    }
    if (searched_at >= 0 && frame > searched_at && finished_at < 0 && !app.search.job) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 3) {
      finding_seen = find_text(trace, std::string(kFieldTokyo)) != nullptr;
      test_support::capture(dir / "display-zone-search-tokyo.png");
      return false;
    }
    trace.items.clear();  // the next frame's items only
    return frame < 3000;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  EXPECT_TRUE(list_seen);
  EXPECT_TRUE(header_seen);
  EXPECT_TRUE(stored_seen);
  EXPECT_TRUE(finding_seen);
}

}  // namespace
