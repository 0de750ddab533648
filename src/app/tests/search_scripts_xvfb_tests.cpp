// Evidence text in scripts the font atlas does not start with, in the real window under a virtual X
// server: a small database whose notes hold Thai, Chinese (simplified and traditional), Korean,
// Hebrew and Japanese is searched before any note is opened. With no input in between, the frame
// after the one that first showed the findings draws every character of the findings, the search
// box and the note list from a face that has it. A kana typed into the search box (clicked with
// xdotool) is drawn in the frame that takes it, and a note opened afterwards in a script not shown
// yet is drawn in the frame after the one that first showed it.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "base/utf8.hpp"
#include "harness/gui_harness.hpp"
#include "support/nsf_image.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"

namespace {

struct Sample {
  std::string_view script;
  std::string_view text;
};
constexpr Sample kSamples[] = {
    {"Thai", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"},
    {"Simplified Chinese", "\u8FD9\u662F\u4EEC\u8BF4\u8BDD"},
    {"Traditional Chinese", "\u986F\u793A\u7E41\u9AD4"},
    {"Korean", "\uD55C\uAD6D\uC5B4"},
    {"Hebrew", "\u05E2\u05D1\u05E8\u05D9\u05EA"},
    {"Japanese", "\u30A8\u30E9\u30FC\u8868\u793A"},
};
constexpr std::string_view kKana = "\u306E";  // typed into the search box; in no note
constexpr unsigned kKanaCodePoint = 0x306E;
constexpr std::string_view kArabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";  // only in the last note's body
constexpr std::uint32_t kArabicNoteId = 0x100 + 64 * std::size(kSamples);  // the database's last note
constexpr std::string_view kPhraseHint = "Search field values, bodies and attachment names";

// A note per sample whose Subject holds "memo" and the sample, then a note that no search for
// "memo" finds, with Arabic in its body.
std::filesystem::path write_scripts_database(const std::filesystem::path& folder) {
  std::vector<test_support::SearchNote> notes;
  for (const Sample& sample : kSamples) {
    notes.push_back({1, {{1, test_support::lmbcs_text("memo " + std::string(sample.text))}}, "", {}});
  }
  notes.push_back({1, {{1, "plain note"}}, test_support::lmbcs_text(kArabic), {}});
  const std::vector<std::uint8_t> bytes = test_support::build_search_database(notes);
  const std::filesystem::path file = folder / "scripts-search.nsf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Every character of the frame that shows as the replacement mark: one its font has no glyph for,
// or U+FFFD itself, each named with the text that holds it.
std::string replacement_marks(const ui::DrawTrace& trace) {
  std::string marks;
  for (const ui::TracedItem& item : trace.items) {
    for (const ui::TracedGlyph& glyph : item.glyphs) {
      if (glyph.face.empty() || glyph.code_point == 0xFFFD) {
        marks += fmt::format("U+{:04X} in \"{}\"\n", static_cast<std::uint32_t>(glyph.code_point), item.text);
      }
    }
  }
  return marks;
}

// The first item whose text holds `part`.
const ui::TracedItem* item_holding(const ui::DrawTrace& trace, std::string_view part) {
  for (const ui::TracedItem& item : trace.items) {
    if (item.text.find(part) != std::string::npos) return &item;
  }
  return nullptr;
}

// Whether the atlas already holds a character of the text: the checks below need characters never
// drawn before in this process.
bool atlas_holds_any(std::string_view text) {
  const ImFont* font = ui::find_font(ui::Family::Proportional, 12);
  for (std::size_t pos = 0; pos < text.size();) {
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(base::next_scalar(text, pos))) != nullptr) return true;
  }
  return false;
}

// One xdotool command, as an examiner's mouse and keyboard; false when it failed.
bool xdotool(std::vector<std::string> arguments) {
  const platform::ProcessOutput output = test_support::run_tool("/usr/bin/xdotool", std::move(arguments));
  EXPECT_EQ(output.exit_code, 0) << "xdotool: " << output.standard_error;
  return output.exit_code == 0;
}

// Clicks the middle of an item of the window.
bool click(const ui::TracedItem& item) {
  return xdotool({"search", "--sync", "--name", "^" + std::string(app::kWindowTitle) + "$", "windowfocus", "--sync",
                  "mousemove", "--window", "%1", std::to_string(static_cast<int>(item.x + item.width / 2)),
                  std::to_string(static_cast<int>(item.y + item.height / 2)), "click", "1"});
}

TEST(SearchScriptsWindow, FindingsTypedTextAndANewScriptAreDrawnWithoutInput) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path file = write_scripts_database(home.root());
  const std::filesystem::path shots = test_support::screenshot_dir();

  enum class Step {
    Searching, SearchShown, BoxCleared, BoxClicked, KanaTyped, ReturnHeld, KanaSearched, NoteOpened, Done
  };
  Step step = Step::Searching;
  bool fresh_characters = false;
  ui::DrawTrace trace, after_search, with_kana, after_kana_search, after_open;
  test_support::Screenshot search_shot, kana_shot, note_shot;
  int kana_frame = -1;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    switch (step) {
      case Step::Searching:
        if (frame == 0) {
          fresh_characters = !atlas_holds_any(kKana) && !atlas_holds_any(kArabic);
          for (const Sample& sample : kSamples) fresh_characters = fresh_characters && !atlas_holds_any(sample.text);
          app::open_evidence_file(app, file);
          app.select_tool(app::Tool::Search);
          app.search.query_text = "memo";
          app::start_app_search(app);
        } else if (!app.search.job && !app.search.hits.empty()) {
          // This frame showed the last findings; no trace watched it. The next one is watched.
          ui::set_draw_trace(&trace);
          step = Step::SearchShown;
        }
        break;
      case Step::SearchShown:
        after_search = trace;
        search_shot = test_support::capture(shots / "search-scripts.png");
        app.search.query_text.clear();
        step = Step::BoxCleared;
        break;
      case Step::BoxCleared:
        if (const ui::TracedItem* box = gui_test::find_by_tooltip(trace, kPhraseHint)) {
          if (!click(*box)) return false;
          step = Step::BoxClicked;
        }
        break;
      case Step::BoxClicked:
        if (ImGui::GetCurrentContext()->ActiveId != 0) {
          // As the window system hands a typed character to the toolkit. (Typed with xdotool the kana
          // is lost: its key is mapped only while xdotool runs, and this frame loop waits for it.)
          ImGui_ImplGlfw_CharCallback(glfwGetCurrentContext(), kKanaCodePoint);
          step = Step::KanaTyped;
        }
        break;
      case Step::KanaTyped:
        // The first frame whose box holds the kana.
        if (app.search.query_text == kKana) {
          with_kana = trace;
          kana_frame = frame;
          // Held for a frame: the toolkit reads whether a key is down once a frame.
          if (!xdotool({"keydown", "Return"})) return false;
          step = Step::ReturnHeld;
        }
        break;
      case Step::ReturnHeld:
        if (!xdotool({"keyup", "Return"})) return false;
        step = Step::KanaSearched;
        break;
      case Step::KanaSearched:
        if (app.search.last_query == std::string(kKana) && !app.search.job) {
          after_kana_search = trace;
          kana_shot = test_support::capture(shots / "search-typed-kana.png");
          for (std::size_t i = 0; i < app.note_list->size(); ++i) {
            if ((*app.note_list)[i].note_id == kArabicNoteId) app::open_note_from_tool(app, i, app::Tool::Search);
          }
          step = Step::NoteOpened;
        }
        break;
      case Step::NoteOpened:
        // The frame that first showed the note drew the Arabic as it found it; the next one is checked.
        if (item_holding(trace, kArabic) != nullptr) step = Step::Done;
        break;
      case Step::Done:
        after_open = trace;
        note_shot = test_support::capture(shots / "notes-new-script.png");
        return false;
    }
    trace.items.clear();
    return frame < 600;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  ASSERT_TRUE(fresh_characters) << "the samples were drawn before this test";
  ASSERT_EQ(step, Step::Done);

  // The findings, the search box and the note list, in the frame after the findings first showed.
  EXPECT_EQ(replacement_marks(after_search), "");
  for (const Sample& sample : kSamples) {
    const ui::TracedItem* finding = item_holding(after_search, sample.text);
    ASSERT_NE(finding, nullptr) << sample.script << " finding not drawn";
  }
  const ui::TracedItem* box = gui_test::find_by_tooltip(after_search, kPhraseHint);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text, "memo");
  EXPECT_NE(item_holding(after_search, "0x00000280   Document"), nullptr) << "the note list is not drawn";
  EXPECT_EQ(search_shot.width, 1280);

  // The typed kana in the frame that took it, then in the search's status line.
  EXPECT_EQ(replacement_marks(with_kana), "") << "frame " << kana_frame;
  const ui::TracedItem* typed = gui_test::find_by_tooltip(with_kana, kPhraseHint);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->text, kKana);
  EXPECT_EQ(replacement_marks(after_kana_search), "");
  EXPECT_NE(item_holding(after_kana_search, "0 hits for \"" + std::string(kKana) + "\""), nullptr);

  // The note in a script not shown before, in the frame after it first showed.
  EXPECT_EQ(replacement_marks(after_open), "");
  EXPECT_NE(item_holding(after_open, kArabic), nullptr);
  EXPECT_EQ(note_shot.width, 1280);
}

}  // namespace
