// Evidence text in scripts the fonts have not drawn yet, in the real window under a virtual X
// server, with no input between the checked frames: a small database whose notes hold Thai,
// Chinese (simplified and traditional), Korean, Hebrew, Japanese and Arabic, and the Japanese
// notebook template, are each searched before any note is opened. The first frame that shows the
// findings, the frame that takes a kana typed into the search box, the frame after a word pasted
// into it, and the first frame that shows an opened note draw every character from a face that has
// it (checked through the draw trace, every frame of the run) and look as the same text does once
// the window has settled (checked in the pixels); the opened note's field names are not cut.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "harness/gui_harness.hpp"
#include "support/corpus.hpp"
#include "support/nsf_image.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/palette.hpp"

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
constexpr std::string_view kPasted = "\uBC14\uB2E4";  // a Korean word pasted into the search box; in no note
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

// How many pixels of an item's rectangle differ between two screenshots of the window, the item
// lying at the same place in both.
int differing_pixels(const test_support::Screenshot& one, const test_support::Screenshot& other, const ui::TracedItem& item) {
  int differing = 0;
  const int left = std::max(0, static_cast<int>(item.x)), top = std::max(0, static_cast<int>(item.y));
  const int right = std::min(one.width, static_cast<int>(item.x + item.width)),
            bottom = std::min(one.height, static_cast<int>(item.y + item.height));
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) differing += one.at(x, y) != other.at(x, y) ? 1 : 0;
  }
  return differing;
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

// A frame checked, and the same place once the window has settled.
struct CheckedFrame {
  ui::DrawTrace trace;
  test_support::Screenshot shot, settled_shot;
  ui::DrawTrace settled;
};

// Each item of the checked frame that holds `part` is drawn as in the settled frame: at the same
// place, with at most `tolerance` pixels differing (a text box's blinking cursor).
void expect_drawn_as_settled(const CheckedFrame& frame, std::string_view part, std::string_view what, int tolerance = 0) {
  int compared = 0;
  for (const ui::TracedItem& item : frame.trace.items) {
    if (part.empty() || item.text.find(part) == std::string::npos) continue;
    const ui::TracedItem* settled = nullptr;
    for (const ui::TracedItem& later : frame.settled.items) {
      if (later.text == item.text && later.x == item.x && later.y == item.y) settled = &later;
    }
    if (settled == nullptr) continue;
    ++compared;
    EXPECT_LE(differing_pixels(frame.shot, frame.settled_shot, item), tolerance) << what << ": \"" << item.text << "\"";
  }
  EXPECT_GT(compared, 0) << what << ": \"" << part << "\" not drawn at the same place in both frames";
}

// The field names of an opened note are not cut: each lies inside its cell's visible area.
void expect_field_names_whole(const ui::DrawTrace& trace, std::string_view what) {
  int names = 0;
  bool in_fields = false;
  for (const ui::TracedItem& item : trace.items) {
    if (item.text.rfind("FIELDS  (", 0) == 0) in_fields = true;
    if (!in_fields || item.size != 11 || item.color != ui::make_palette(ui::Theme::Dark).secondary_text || item.face != "inter") continue;
    if (item.text.empty() || item.text == "(empty)") continue;
    ++names;
    EXPECT_GE(item.clip_right + 0.5f, item.x + item.width) << what << ": field name \"" << item.text << "\" is cut";
  }
  EXPECT_GT(names, 0) << what << ": no field names drawn";
}

// The steps of a window run: search, settle, type a kana, paste a word, open a note, settle.
struct ScriptsRun {
  std::filesystem::path file;
  std::string query;
  std::function<std::optional<std::size_t>(const app::App&)> note_to_open;
  std::string note_part;  // text of the opened note to compare with the settled frame
  std::string shot_prefix;

  CheckedFrame findings, kana, paste, note;
  std::string marks;  // every replacement mark drawn in any frame of the run
  bool finished = false;
};

void run_window(ScriptsRun& run) {
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path shots = test_support::screenshot_dir();
  enum class Step {
    Searching, SearchSettling, BoxClicked, KanaTyped, PasteHeld, PasteSettling, NoteOpened, NoteSettling, Done
  };
  Step step = Step::Searching;
  ui::DrawTrace trace;
  int settle = 0;
  const auto settled = [&](CheckedFrame& frame, const char* name) {
    if (++settle < 4) return false;
    frame.settled = trace;
    frame.settled_shot = test_support::capture(shots / (run.shot_prefix + name + "-settled.png"));
    settle = 0;
    return true;
  };
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    const std::string marks = replacement_marks(trace);
    if (!marks.empty()) run.marks += fmt::format("frame {}:\n{}", frame, marks);
    switch (step) {
      case Step::Searching:
        if (frame == 0) {
          // The pointer rests on the empty end of the status bar, hovering nothing that changes.
          if (!xdotool({"search", "--sync", "--name", "^" + std::string(app::kWindowTitle) + "$", "mousemove", "--window",
                        "%1", "900", "795"})) {
            return false;
          }
          app::open_evidence_file(app, run.file);
          app.select_tool(app::Tool::Search);
          app.search.query_text = run.query;
          app::start_app_search(app);
        } else if (!app.search.hits.empty()) {
          // The first frame that showed findings: they arrived in it.
          run.findings.trace = trace;
          run.findings.shot = test_support::capture(shots / (run.shot_prefix + "search.png"));
          step = Step::SearchSettling;
        }
        break;
      case Step::SearchSettling:
        if (app.search.job || !settled(run.findings, "search")) break;
        app.search.query_text.clear();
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
        if (app.search.query_text == kKana) {
          run.kana.trace = trace;
          // Ctrl+V held over a frame (the toolkit reads whether a key is down once a frame), the
          // clipboard holding a word of a script not drawn yet in the box's font.
          ImGui::SetClipboardText(std::string(kPasted).c_str());
          if (!xdotool({"keydown", "ctrl+v"})) return false;
          step = Step::PasteHeld;
        }
        break;
      case Step::PasteHeld:
        if (app.search.query_text == std::string(kKana) + std::string(kPasted)) {
          run.paste.trace = trace;
          run.paste.shot = test_support::capture(shots / (run.shot_prefix + "pasted.png"));
          if (!xdotool({"keyup", "ctrl+v"})) return false;
          step = Step::PasteSettling;
        }
        break;
      case Step::PasteSettling:
        if (!settled(run.paste, "pasted")) break;
        if (const std::optional<std::size_t> index = run.note_to_open(app)) {
          app::open_note_from_tool(app, *index, app::Tool::Search);
          step = Step::NoteOpened;
        } else {
          return false;
        }
        break;
      case Step::NoteOpened:
        // The first frame that showed the note.
        run.note.trace = trace;
        run.note.shot = test_support::capture(shots / (run.shot_prefix + "note.png"));
        step = Step::NoteSettling;
        break;
      case Step::NoteSettling:
        if (!settled(run.note, "note")) break;
        run.finished = true;
        return false;
      case Step::Done:
        return false;
    }
    trace.items.clear();
    return frame < 900;
  };
  ui::set_draw_trace(&trace);  // every frame is watched from the first on
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
}

// The checks every run makes of its frames.
void expect_every_frame_drawn_from_faces(const ScriptsRun& run) {
  ASSERT_TRUE(run.finished) << "the run stopped early";
  EXPECT_EQ(run.marks, "");
  const std::string pasted = std::string(kKana) + std::string(kPasted);
  const ui::TracedItem* box = gui_test::find_by_tooltip(run.paste.trace, kPhraseHint);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text, pasted);
  expect_drawn_as_settled(run.paste, pasted, "pasted word", 40);
  const ui::TracedItem* typed = gui_test::find_by_tooltip(run.kana.trace, kPhraseHint);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->text, kKana);
  expect_drawn_as_settled(run.note, run.note_part, "opened note");
  expect_field_names_whole(run.note.trace, "opened note");
  expect_field_names_whole(run.note.settled, "settled note");
}

TEST(SearchScriptsWindow, FindingsTypedAndPastedTextAndANewNoteAreDrawnInTheirFirstFrame) {
  test_support::ScratchHome home;
  ScriptsRun run;
  run.file = write_scripts_database(home.root());
  run.query = "memo";
  run.note_to_open = [](const app::App& app) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < app.note_list->size(); ++i) {
      if ((*app.note_list)[i].note_id == kArabicNoteId) return i;
    }
    return std::nullopt;
  };
  run.note_part = std::string(kArabic);
  run.shot_prefix = "scripts-";
  run_window(run);
  expect_every_frame_drawn_from_faces(run);
  for (const Sample& sample : kSamples) {
    EXPECT_NE(item_holding(run.findings.trace, sample.text), nullptr) << sample.script << " finding not in the first frame";
    expect_drawn_as_settled(run.findings, sample.text, sample.script);
  }
  EXPECT_NE(item_holding(run.findings.trace, "0x00000280   Document"), nullptr) << "the note list is not drawn";
}

// The Japanese notebook template, searched for a word of its Japanese text before any note is
// opened; then the note of the first finding is opened.
TEST(SearchScriptsWindow, JapaneseTemplateFindingsAndNoteAreDrawnInTheirFirstFrame) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  ScriptsRun run;
  run.file = *corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf";
  constexpr std::string_view kWord = "\u30A8\u30E9\u30FC";  // "error", in a script library's text
  run.query = std::string(kWord);
  run.note_to_open = [](const app::App& app) -> std::optional<std::size_t> {
    if (app.search.hits.empty()) return std::nullopt;
    return static_cast<std::size_t>(app.search.hits.front().note_index);
  };
  run.note_part = std::string(kWord);
  run.shot_prefix = "ja-notebook-";
  run_window(run);
  expect_every_frame_drawn_from_faces(run);
  expect_drawn_as_settled(run.findings, kWord, "findings");
}

}  // namespace
