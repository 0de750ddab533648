// A real note body in the real window: the paragraphs of a discussion document, with their bold
// headings, underlined and italic words, drawn one paragraph to a line (wrapped at the card's edge).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "harness/gui_harness.hpp"
#include "shared/display_time.hpp"
#include "support/corpus.hpp"
#include "support/drawn_lines.hpp"
#include "support/note_detail_window.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"

namespace {

constexpr std::uint32_t kSpellerNote = 0x2102;  // "Editing words", "Accept vs. Ignore" and more
constexpr std::string_view kEmphasisNote =
    "Emphasis above is rendered from the note's own formatting records. Bold shows as a brighter weight because this "
    "build ships no bold face, and bold italic as italic; colour, font and size are not rendered at all.";
// The last paragraph: four text records, "Ignore" underlined and "this occurrence" in italics.
constexpr std::string_view kLastParagraph = "Ignore - causes the speller to ignore the word this occurrence only";

// How many pixels of the row under a drawn text differ from the card behind it: a drawn underline
// covers nearly the whole width, the feet of letters much less.
float underline_cover(const test_support::Screenshot& shot, const ui::TracedItem& item) {
  const int y = static_cast<int>(item.y + item.height) - 1;
  const std::array<int, 3> card = shot.at(static_cast<int>(item.x) - 2, y);
  int covered = 0, width = 0;
  for (int x = static_cast<int>(item.x) + 1; x < static_cast<int>(item.x + item.width) - 1; ++x, ++width) {
    const std::array<int, 3> pixel = shot.at(x, y);
    covered += std::abs(pixel[0] - card[0]) + std::abs(pixel[1] - card[1]) + std::abs(pixel[2] - card[2]) > 60;
  }
  return width > 0 ? static_cast<float>(covered) / static_cast<float>(width) : 0;
}

// Opens a database in the real window, selects the note and, when asked, scrolls its body into view
// below the heading; on the last frame keeps that frame's trace and hands the app and the note
// detail's scrolling area to `last_frame`.
ui::DrawTrace show_note(const std::filesystem::path& database, std::uint32_t note_id, bool scroll_to_body,
                        const std::function<void(app::App&, ImGuiWindow*)>& last_frame) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  ui::DrawTrace shown;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, database);
    if (frame == 2) {
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        if ((*app.note_list)[i].note_id == note_id) app.list.selected_note = i;
      }
    }
    ImGuiWindow* detail = test_support::note_detail_window();
    const ui::TracedItem* heading = gui_test::find_item(trace, "BODY (RICH TEXT)");
    if (frame == 5 && scroll_to_body && detail != nullptr && heading != nullptr) {
      ImGui::SetScrollY(detail, detail->Scroll.y + heading->y - detail->Pos.y - 40);
    }
    if (frame == 9) {
      shown = trace;
      last_frame(app, detail);
    }
    trace.items.clear();  // each frame's trace on its own
    return frame < 9;
  };
  EXPECT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  return shown;
}

ui::DrawTrace show_discussion_body(const std::filesystem::path& corpus, std::uint32_t note_id,
                                   const std::function<void(app::App&, ImGuiWindow*)>& last_frame) {
  return show_note(corpus / "eviskum__MFAQS-notes__discuss.nsf", note_id, true, last_frame);
}

TEST(Window, NoteBodyLinesStartAtTheLeftEdgeOfTheBody) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  std::string body_text;
  float pane_right = 0;
  test_support::Screenshot shot;
  const ui::DrawTrace shown = show_discussion_body(*corpus, kSpellerNote, [&](app::App& app, ImGuiWindow* detail) {
    if (detail != nullptr) pane_right = detail->ContentRegionRect.Max.x - 14;
    if (const auto* view = app::selected_note_view(app); view && std::holds_alternative<notes::NoteDetail>(*view)) {
      const notes::NoteDetail& note = std::get<notes::NoteDetail>(*view);
      if (note.body) body_text = note.body->text;
    }
    shot = test_support::capture(test_support::screenshot_dir() / "notes-body-paragraphs.png");
  });
  ASSERT_EQ(shot.width, 1280);

  const ui::TracedItem* heading = gui_test::find_item(shown, "BODY (RICH TEXT)");
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(gui_test::find_item(shown, kEmphasisNote), nullptr) << "the body is drawn with its emphasis";
  const float left = heading->x + 14;
  ASSERT_GT(pane_right - left, 400);
  const auto matched = test_support::match_text_lines(test_support::drawn_lines(shown, "Safe view", kEmphasisNote), body_text);
  ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the body text:\n" << body_text;
  EXPECT_EQ(matched->size(), 6u);  // the six paragraphs that hold text
  std::size_t wrapped = 0;
  for (const auto& parts : *matched) {
    EXPECT_NEAR(parts.front().x, left, 0.5f) << parts.front().text;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      ++wrapped;
      EXPECT_NEAR(parts[i + 1].x, left, 0.5f) << parts[i + 1].text;
      EXPECT_GE(parts[i].right - left, (pane_right - left) / 2) << parts[i].text;
      EXPECT_EQ(parts[i].text.back(), ' ') << "a word broken at the edge: " << parts[i].text;
    }
    for (const auto& part : parts) EXPECT_LE(part.right, pane_right + 8) << part.text;  // a blank may pass the edge
  }
  EXPECT_GT(wrapped, 0u);  // the long paragraph wraps

  // The last paragraph is one line of the text, drawn on one line from the left edge: the underlined
  // word in the body's face, the italic words in the italic face.
  ASSERT_EQ(body_text.substr(body_text.rfind('\n') + 1), kLastParagraph);
  std::string last_line;
  for (const auto& part : matched->back()) last_line += part.text;
  EXPECT_EQ(last_line, kLastParagraph);
  ASSERT_EQ(matched->back().size(), 1u);
  EXPECT_NEAR(matched->back().front().x, left, 0.5f);
  const ui::TracedItem* underlined = gui_test::find_item(shown, "Ignore");
  const ui::TracedItem* italic = gui_test::find_item(shown, "this occurrence");
  const ui::TracedItem* plain = gui_test::find_item(shown, " only");
  ASSERT_TRUE(underlined && italic && plain);
  // Every item at the size its view asked for; the body's runs in the 11.5-point fonts.
  gui_test::expect_drawn_at_asked_sizes(shown);
  for (const ui::TracedItem* run : {underlined, italic, plain}) EXPECT_EQ(run->drawn_size, 11.5f) << run->text;
  EXPECT_EQ(italic->face, ui::kItalicKey);
  EXPECT_EQ(underlined->face, ui::kInterKey);
  EXPECT_EQ(plain->face, ui::kInterKey);
  EXPECT_FLOAT_EQ(underlined->y, italic->y);
  EXPECT_FLOAT_EQ(italic->y, plain->y);
  EXPECT_GT(underline_cover(shot, *underlined), 0.9f);
  EXPECT_LT(underline_cover(shot, *italic), 0.6f);
}

// A discussion document that keeps its Body inside its own record, 4 bytes past the summary
// values: the window draws that body under its heading.
TEST(Window, BodyKeptInsideTheRecordIsDrawn) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  constexpr std::uint32_t kEditNote = 0x20FA;
  constexpr std::string_view kOpening = "It should allow Edit as an option as in Manuscript.";
  const ui::DrawTrace shown = show_discussion_body(*corpus, kEditNote, [](app::App&, ImGuiWindow*) {
    test_support::capture(test_support::screenshot_dir() / "notes-body-inside-record.png");
  });

  const ui::TracedItem* heading = gui_test::find_item(shown, "BODY (RICH TEXT)");
  ASSERT_NE(heading, nullptr);
  const auto opening = std::find_if(shown.items.begin(), shown.items.end(), [&](const ui::TracedItem& item) {
    return item.text.starts_with(kOpening.substr(0, 20));
  });
  ASSERT_NE(opening, shown.items.end()) << "the body's first line is not drawn";
  EXPECT_GT(opening->y, heading->y);
}

// A design note that keeps its $Flags value inline among the summary values, though the value
// carries no summary flag: its title is drawn as the file holds it, not shifted by that value.
TEST(Window, DesignNoteTitleReadsAsStored) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  const ui::DrawTrace shown =
      show_note(*corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__DE-notebook12.ntf", 0x182, false,
                [](app::App&, ImGuiWindow*) { test_support::capture(test_support::screenshot_dir() / "notes-design-title.png"); });
  const ui::TracedItem* label = gui_test::find_item(shown, "$TITLE");
  const ui::TracedItem* title = gui_test::find_item(shown, "Calendar - Spacer One");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(title, nullptr) << "the title is not drawn as stored";
  EXPECT_NEAR(title->y, label->y, 2.0f);
  EXPECT_GT(title->x, label->x);
}

// Design notes whose header misstates the item count: the English notebook template's white page
// states 4 items and holds 9 descriptors, its Japanese twin's image resource states 20 and holds 17.
// Every value is drawn as the file holds it, beside its name, and the fields' heading counts the
// descriptors the table holds.
TEST(Window, DesignNoteValuesReadWhereTheTableEnds) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  const struct {
    const char* file;
    std::uint32_t note_id;
    const char* screenshot;
    const char* counts;
    std::vector<std::pair<std::string, std::string>> stored;
  } cases[] = {
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__EN-notebook12.ntf", 0x226, "notes-design-item-count.png",
       "FIELDS  (9 of 9 items recovered, ",
       {{"$TITLE", "White Page; White Page"}, {"$LANGUAGE", "en"}, {"$$ScriptName", "White Page"},
        {"$UpdatedBy", "CN=Open Source Template/O=Domino Development"}}},
      {"HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf", 0x30A, nullptr,
       "FIELDS  (17 of 17 items recovered, ",
       {{"$TITLE", "act_newdocument.png"}, {"$LANGUAGE", "ja"}, {"$FileModDT", "2012-06-25T15:24:48.00+08:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    shared::DisplayZone zone;  // the window's display zone: a stored time is drawn in it
    const ui::DrawTrace shown = show_note(*corpus / c.file, c.note_id, false, [&](app::App& app, ImGuiWindow*) {
      zone = app.display_zone;
      if (c.screenshot != nullptr) test_support::capture(test_support::screenshot_dir() / c.screenshot);
    });
    EXPECT_TRUE(std::any_of(shown.items.begin(), shown.items.end(),
                            [&](const ui::TracedItem& item) { return item.text.starts_with(c.counts); }))
        << c.counts;
    for (const auto& [name, value] : c.stored) {
      SCOPED_TRACE(name);
      const ui::TracedItem* label = gui_test::find_item(shown, name);
      ASSERT_NE(label, nullptr);
      const std::string displayed = zone.convert(value);
      const auto drawn = std::find_if(shown.items.begin(), shown.items.end(), [&](const ui::TracedItem& item) {
        return item.text == displayed && std::abs(item.y - label->y) <= 2.0f && item.x > label->x;
      });
      EXPECT_NE(drawn, shown.items.end()) << "not drawn beside its name: " << displayed;
    }
  }
}

}  // namespace
