// Evidence text of every script the fallback faces cover, in the real window: a small database
// whose note holds Arabic, Hebrew, Thai, Chinese, Japanese and Korean in its fields and in regular
// and bold runs of its body, and the corpus's Japanese notebook template. Every character is drawn
// from a face that has it (fontconfig's own reading of the face file says so), never as the
// replacement mark, and at the size the view asked for.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "harness/gui_harness.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"
#include "support/corpus.hpp"
#include "support/note_detail_window.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"

namespace {

struct Sample {
  std::string_view script;
  std::string_view text;
};
// Chinese in simplified characters outside the common Japanese kanji.
constexpr Sample kSamples[] = {
    {"Arabic", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629"},
    {"Hebrew", "\u05E2\u05D1\u05E8\u05D9\u05EA"},
    {"Thai", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"},
    {"Chinese", "\u8FD9\u662F\u4EEC\u8BF4\u8BDD"},
    {"Japanese", "\u30A8\u30E9\u30FC\u306E\u8868\u793A"},
    {"Korean", "\uD55C\uAD6D\uC5B4"},
};
constexpr char32_t kNoFace = 0x1000;  // MYANMAR LETTER KA: none of the installed faces has it

// One document: Subject and Categories hold the samples, the body has a paragraph per script with
// the sample in a regular and then a bold run, and one paragraph with a character no face has.
std::vector<std::uint8_t> scripts_database() {
  using test_support::cd_paragraph;
  using test_support::cd_text;
  using test_support::lmbcs_text;
  std::vector<std::uint8_t> rich = {0x01, 0x00};
  std::string subject, categories;
  for (const Sample& sample : kSamples) {
    for (const auto& record :
         {cd_paragraph(), cd_text(lmbcs_text(std::string(sample.script) + ": " + std::string(sample.text) + " ")),
          cd_text(lmbcs_text(sample.text), 0x01)}) {
      rich.insert(rich.end(), record.begin(), record.end());
    }
    (sample.script < "J" ? subject : categories) += std::string(sample.text) + " ";
  }
  std::string no_face = "Myanmar: ";
  shared::append_utf8(no_face, kNoFace);
  for (const auto& record : {cd_paragraph(), cd_text(lmbcs_text(no_face))}) {
    rich.insert(rich.end(), record.begin(), record.end());
  }
  const test_support::PlannedNote note{0x20, 1, 0, 0, 0, 0, 1,
                                       {{0, 0x0000, rich, std::nullopt},
                                        {1, 0x0004, test_support::text_value(lmbcs_text(subject)), std::nullopt},
                                        {2, 0x0004, test_support::text_value(lmbcs_text(categories)), std::nullopt}}};
  return test_support::build_legacy_database(20, {note}, {}, {{"Body", 0, 1}, {"Subject", 5, 0}, {"Categories", 5, 0}});
}

// Whether fontconfig reads a character in the face's character set: a reading of the face file
// independent of the one the program draws with.
bool fontconfig_covers(const ui::SystemFont& face, char32_t c) {
  static std::map<std::pair<std::string, int>, std::vector<std::pair<char32_t, char32_t>>> charsets;
  auto [found, added] = charsets.try_emplace({face.path, face.face_index});
  if (added) {
    const std::string command =
        "fc-query --index=" + std::to_string(face.face_index) + " --format='%{charset}' '" + face.path + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    std::istringstream words(out);
    for (std::string range; words >> range;) {
      const std::size_t dash = range.find('-');
      const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dash), nullptr, 16));
      const auto last =
          dash == std::string::npos ? first : static_cast<char32_t>(std::stoul(range.substr(dash + 1), nullptr, 16));
      found->second.emplace_back(first, last);
    }
  }
  for (const auto& [first, last] : found->second) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

const ui::SystemFont* system_face(std::string_view key) {
  for (const ui::SystemFont& face : ui::system_fonts()) {
    if (face.key == key) return &face;
  }
  return nullptr;
}

// Checks that every character of the sample in the item is drawn from a system face that has it,
// a bold one for a bold run; returns how many characters it checked.
std::size_t expect_drawn_from_covering_faces(const ui::TracedItem& item, const Sample& sample, bool bold) {
  std::set<char32_t> wanted;
  for (std::size_t pos = 0; pos < sample.text.size();) wanted.insert(shared::next_scalar(sample.text, pos));
  std::size_t checked = 0;
  for (const ui::TracedGlyph& glyph : item.glyphs) {
    if (!wanted.count(glyph.code_point)) continue;
    ++checked;
    const ui::SystemFont* face = system_face(glyph.face);
    EXPECT_NE(face, nullptr) << sample.script << " U+" << std::hex << static_cast<std::uint32_t>(glyph.code_point)
                             << " drawn from \"" << glyph.face << "\"" << (glyph.face.empty() ? " (replacement mark)" : "");
    if (face == nullptr) continue;
    EXPECT_EQ(face->bold, bold) << sample.script << " from " << face->key;
    EXPECT_TRUE(fontconfig_covers(*face, glyph.code_point))
        << face->key << " has no U+" << std::hex << static_cast<std::uint32_t>(glyph.code_point);
  }
  return checked;
}

// Opens the file, selects the note with the id given (the first with a text holding `anchor`, when
// the id is 0), scrolls the first item holding `anchor` into view and returns the trace and
// screenshot of the settled frame.
struct Shown {
  ui::DrawTrace trace;
  test_support::Screenshot shot;
};
Shown show_note(const std::filesystem::path& file, std::uint32_t note_id, std::string_view anchor, const char* png) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  ui::DrawTrace trace;
  ui::set_draw_trace(&trace);
  Shown shown;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, file);
    if (frame == 2) {
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        if ((*app.note_list)[i].note_id == note_id) app.list.selected_note = i;
      }
    }
    const ui::TracedItem* at = nullptr;
    for (const ui::TracedItem& item : trace.items) {
      if (item.text.find(anchor) != std::string::npos) {
        at = &item;
        break;
      }
    }
    ImGuiWindow* detail = test_support::note_detail_window();
    if (frame == 6 && detail != nullptr && at != nullptr) {
      ImGui::SetScrollY(detail, detail->Scroll.y + at->y - detail->Pos.y - 60);
    }
    if (frame == 12) {
      shown.trace = trace;
      shown.shot = test_support::capture(test_support::screenshot_dir() / png);
    }
    trace.items.clear();
    return frame < 12;
  };
  EXPECT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ui::set_draw_trace(nullptr);
  return shown;
}

TEST(Window, EveryScriptOfANoteIsDrawnFromAFaceThatHasIt) {
  test_support::ScratchHome scratch;
  const std::filesystem::path file = scratch.root() / "scripts.nsf";
  {
    const std::vector<std::uint8_t> bytes = scripts_database();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  for (const ui::SystemFont& face : ui::system_fonts()) {
    ASSERT_FALSE(fontconfig_covers(face, kNoFace)) << face.key << " has U+1000 after all";
  }
  const Shown shown = show_note(file, 0x20, "Arabic: ", "notes-scripts.png");
  ASSERT_EQ(shown.shot.width, 1280);
  gui_test::expect_drawn_at_asked_sizes(shown.trace);

  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.script);
    const std::string label = std::string(sample.script) + ": " + std::string(sample.text) + " ";
    const ui::TracedItem* regular = gui_test::find_item(shown.trace, label);
    const ui::TracedItem* bold = gui_test::find_item(shown.trace, sample.text);
    ASSERT_TRUE(regular && bold);
    EXPECT_EQ(regular->drawn_size, 11.5f);
    EXPECT_EQ(bold->drawn_size, 11.5f);
    EXPECT_EQ(regular->y, bold->y);  // the bold run follows on the same line
    const std::size_t count = shared::count_chars(sample.text);
    EXPECT_EQ(expect_drawn_from_covering_faces(*regular, sample, false), count);
    EXPECT_EQ(expect_drawn_from_covering_faces(*bold, sample, true), count);
    // The fields (Subject holds the first three samples, Categories the others) and the note list.
    bool in_field = false;
    for (const ui::TracedItem& item : shown.trace.items) {
      if (item.text.find(sample.text) == std::string::npos || item.text.find(':') != std::string::npos ||
          &item == bold) {
        continue;
      }
      in_field = in_field || item.drawn_size == 11.5f;
      EXPECT_EQ(expect_drawn_from_covering_faces(item, sample, false), count);
    }
    EXPECT_TRUE(in_field) << "no field value shows the sample";
  }
  // The character no face has is drawn as the replacement mark, and the view says so once.
  const ui::TracedItem* no_face = gui_test::find_item(shown.trace, "Myanmar: \u1000");
  ASSERT_NE(no_face, nullptr);
  EXPECT_TRUE(no_face->glyphs.back().face.empty());
  std::size_t notices = 0;
  for (const ui::TracedItem& item : shown.trace.items) {
    notices += item.text == "\u26A0 No installed font draws 1 character(s) of this note; each shows as \uFFFD: U+1000.";
  }
  EXPECT_EQ(notices, 1u);
}

// The Japanese notebook template's script library declares its error title in katakana: stored in
// LMBCS's Japanese group, drawn as the three characters, not as replacement marks.
TEST(Window, JapaneseTemplateErrorTitleIsDrawn) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  const std::filesystem::path file = *corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf";
  // エラー in the file's own bytes: each character in the Japanese group (0x10) as Shift-JIS.
  const base::Result<std::string> read = shared::read_whole_file(file, 64u << 20);
  ASSERT_TRUE(read.ok());
  const std::string& bytes = read.value();
  ASSERT_NE(bytes.find("ERROR_TITLE = \"\x10\x83\x47\x10\x83\x89\x10\x81\x5B\""), std::string::npos);

  // The note whose stored item holds those bytes.
  const std::string_view kStored = "ERROR_TITLE = \"\x10\x83\x47\x10\x83\x89\x10\x81\x5B\"";
  std::uint32_t note_id = 0;
  {
    const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());  // the database reads it in place
    const auto db = nsf::open_database(image);
    ASSERT_TRUE(db.ok());
    const auto notes = nsf::enumerate_notes(*db);
    ASSERT_TRUE(notes.ok());
    for (const nsf::NoteHeader& note : notes->notes) {
      for (const nsf::Item& item : nsf::read_note_items(*db, note)) {
        const std::string_view value(reinterpret_cast<const char*>(item.value.data()), item.value.size());
        if (note_id == 0 && value.find(kStored) != std::string_view::npos) note_id = note.note_id;
      }
    }
  }
  ASSERT_NE(note_id, 0u);

  const Shown shown = show_note(file, note_id, "ERROR_TITLE", "notes-ja-error-title.png");
  ASSERT_EQ(shown.shot.width, 1280);
  gui_test::expect_drawn_at_asked_sizes(shown.trace);
  constexpr Sample kTitle{"Japanese", "\u30A8\u30E9\u30FC"};
  const ui::TracedItem* line = nullptr;
  for (const ui::TracedItem& item : shown.trace.items) {
    if (item.text.find("Const ERROR_TITLE = \"\u30A8\u30E9\u30FC\"") != std::string::npos) line = &item;
  }
  ASSERT_NE(line, nullptr) << "the script's line is not drawn";
  EXPECT_GE(expect_drawn_from_covering_faces(*line, kTitle, false), 3u);
}

}  // namespace
