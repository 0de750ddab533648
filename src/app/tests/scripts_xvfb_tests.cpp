// Evidence text of every script the fallback faces cover, in the real window: a small database
// whose note holds Arabic, Hebrew, Thai, Chinese, Japanese and Korean in its fields and in regular
// and bold runs of its body, and the corpus's Japanese notebook template. Every character is drawn
// from a face that has it (fontconfig's own reading of the face file says so), never as the
// replacement mark, and at the size the view asked for. Bodies longer than a line wrap inside the
// body card: Chinese and Japanese fill a line before they wrap, spaced scripts wrap at blanks, and
// the safe view keeps the card's inner margin.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "support/drawn_lines.hpp"
#include "support/note_detail_window.hpp"
#include "support/nsf_image.hpp"
#include "support/scratch_file.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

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

// Opens the file, selects the note with the id given, scrolls the first item holding `anchor` into
// view and returns the trace and screenshot of the settled frame. `each_frame`, when given, runs
// after each frame with the frame's number.
struct Shown {
  ui::DrawTrace trace;
  test_support::Screenshot shot;
};
constexpr int kSettledFrame = 12;
Shown show_note(const std::filesystem::path& file, std::uint32_t note_id, std::string_view anchor, const char* png,
                const std::function<void(app::App&, int frame)>& each_frame = {}) {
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
    if (each_frame) each_frame(app, frame);
    if (frame == kSettledFrame) {
      shown.trace = trace;
      shown.shot = test_support::capture(test_support::screenshot_dir() / png);
    }
    trace.items.clear();
    return frame < kSettledFrame;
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

// A note longer than a line in three scripts: a Chinese paragraph (traditional characters) whose
// bold 「顯示」 comes before a long run without blanks, then a Russian and a Korean paragraph.
constexpr std::string_view kChineseLead = "在功能表中按一下";
constexpr std::string_view kChineseBold = "「顯示」";
constexpr std::string_view kChineseRun =
    "後，筆記本會列出這個資料庫中所有的文件，每份文件都可以依照類別歸檔並在檢視中排序，需要時再透過全文檢索快速找到"
    "過去寫下的會議內容、待辦事項與個人想法，也能設定提醒以免錯過任何截止日期或後續追蹤的工作，附件與其他文件的連結"
    "也會一併保存在同一份文件裡面";
constexpr std::string_view kRussian =
    "Блокнот позволяет записывать заметки о встречах, списки дел и личные мысли в одной базе данных; каждый документ "
    "можно отнести к категории, отсортировать в представлении и быстро найти полнотекстовым поиском вместе со всеми "
    "вложениями и ссылками на другие документы.";
constexpr std::string_view kKorean =
    "노트북 템플릿을 사용하면 회의 내용과 할 일 목록, 개인적인 생각을 하나의 데이터베이스에 기록할 수 있으며 각 문서는 "
    "범주별로 분류하고 보기에서 정렬한 다음 전체 텍스트 검색으로 빠르게 찾을 수 있습니다. 첨부 파일과 다른 문서에 "
    "대한 링크도 함께 보관됩니다.";

// The note under an emphasis rendering, when the trace holds one.
const ui::TracedItem* emphasis_note(const ui::DrawTrace& trace) {
  const auto note = std::find_if(trace.items.begin(), trace.items.end(), [](const ui::TracedItem& item) {
    return item.text.starts_with("Emphasis above is rendered from the note's own formatting records.");
  });
  return note != trace.items.end() ? &*note : nullptr;
}

std::vector<std::uint8_t> wrapping_database() {
  using test_support::cd_paragraph;
  using test_support::cd_text;
  using test_support::lmbcs_text;
  std::vector<std::uint8_t> rich = {0x01, 0x00};
  for (const auto& record :
       {cd_paragraph(), cd_text(lmbcs_text(kChineseLead)), cd_text(lmbcs_text(kChineseBold), 0x01),
        cd_text(lmbcs_text(kChineseRun)), cd_paragraph(), cd_text(lmbcs_text(kRussian)), cd_paragraph(),
        cd_text(lmbcs_text(kKorean))}) {
    rich.insert(rich.end(), record.begin(), record.end());
  }
  const test_support::PlannedNote note{0x20, 1, 0, 0, 0, 0, 1, {{0, 0x0000, rich, std::nullopt}}};
  return test_support::build_legacy_database(20, {note}, {}, {{"Body", 0, 1}});
}

// A note in the real window: its body card's right edge, its body text and the width of each of the
// body's characters in the body's regular face.
struct ShownBody {
  Shown shown;
  float card_right = 0;
  std::string text;
  std::map<char32_t, float> widths;
};
ShownBody show_body(const std::filesystem::path& file, std::uint32_t note_id, bool safe_view, const char* png) {
  ShownBody body;
  body.shown = show_note(file, note_id, "BODY (RICH TEXT)", png, [&](app::App& app, int frame) {
    if (frame == 2) app.safe_view_on = safe_view;
    if (frame != kSettledFrame) return;
    if (const ImGuiWindow* detail = test_support::note_detail_window()) body.card_right = detail->ContentRegionRect.Max.x;
    if (const auto* view = app::selected_note_view(app); view && std::holds_alternative<notes::NoteDetail>(*view)) {
      const notes::NoteDetail& note = std::get<notes::NoteDetail>(*view);
      if (note.body) body.text = note.body->text;
    }
    for (std::size_t pos = 0; pos < body.text.size();) {
      const std::size_t start = pos;
      const char32_t c = shared::next_scalar(body.text, pos);
      body.widths[c] = ui::text_extent(ui::Family::Proportional, 11.5f, body.text.substr(start, pos - start)).x;
    }
  });
  return body;
}

// The drawn lines that show each line of the body text in the emphasis rendering, from the body's
// left text edge; none when they do not join up to the text's lines.
std::optional<std::vector<std::vector<test_support::DrawnLine>>> emphasis_lines(const ShownBody& body) {
  const ui::TracedItem* note = emphasis_note(body.shown.trace);
  EXPECT_NE(note, nullptr) << "the body is drawn with its emphasis";
  if (note == nullptr) return std::nullopt;
  return test_support::match_text_lines(test_support::drawn_lines(body.shown.trace, "Safe view", note->text), body.text);
}

// Checks that the drawn lines of one line of the text start at the left text edge and wrap only
// when the start of the next line, its first word of at most `word_chars` characters, did not fit:
// no line breaks where the text has none and the width does not force one.
void expect_filled_lines(const ShownBody& body, const std::vector<test_support::DrawnLine>& lines, float left,
                         std::size_t word_chars) {
  const float right = body.card_right - 14;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].x, left, 0.5f) << lines[i].text;
    const bool blank_ends = lines[i].text.back() == ' ';
    EXPECT_LE(lines[i].right, right + (blank_ends ? 8 : 1)) << lines[i].text;  // a blank may pass the edge
    if (i + 1 == lines.size()) continue;
    float next_word = 0;
    for (std::size_t pos = 0, chars = 0; pos < lines[i + 1].text.size() && chars < word_chars; ++chars) {
      const char32_t c = shared::next_scalar(lines[i + 1].text, pos);
      if (c == ' ') break;
      next_word += body.widths.at(c);
    }
    EXPECT_GT(lines[i].right + next_word, right) << "the line wraps before it is full: " << lines[i].text;
  }
}

// Checks that every character of the body's items is drawn from a face that has one for it.
void expect_body_glyphs_drawn(const ShownBody& body) {
  for (const ui::TracedItem& item : body.shown.trace.items) {
    if (item.size != 11.5f || body.text.find(item.text) == std::string::npos) continue;
    for (const ui::TracedGlyph& glyph : item.glyphs) {
      EXPECT_FALSE(glyph.face.empty()) << "U+" << std::hex << static_cast<std::uint32_t>(glyph.code_point);
    }
  }
}

// Chinese may break between any two characters, but not ahead of a closing mark: when it wraps, the
// first two characters of the next line did not fit.
constexpr std::size_t kIdeographicWord = 2;

// A long Chinese run after a bold word fills the rest of the bold word's line and wraps in place;
// Russian and Korean wrap at blanks.
TEST(Window, TextWithoutBlanksFillsTheLineBeforeItWraps) {
  const test_support::ScratchFile file("wrapping.nsf", wrapping_database());
  const ShownBody body = show_body(file.path(), 0x20, false, "notes-body-wrapping.png");
  ASSERT_EQ(body.shown.shot.width, 1280);
  gui_test::expect_drawn_at_asked_sizes(body.shown.trace);
  const ui::TracedItem* heading = gui_test::find_item(body.shown.trace, "BODY (RICH TEXT)");
  ASSERT_NE(heading, nullptr);
  ASSERT_GT(body.card_right - heading->x, 300);
  ASSERT_EQ(body.text, std::string(kChineseLead) + std::string(kChineseBold) + std::string(kChineseRun) + "\n" +
                           std::string(kRussian) + "\n" + std::string(kKorean));

  const auto matched = emphasis_lines(body);
  ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the body text";
  ASSERT_EQ(matched->size(), 3u);
  // The run after the bold word goes on on the bold word's line.
  const std::string bold_line = std::string(kChineseLead) + std::string(kChineseBold);
  EXPECT_TRUE(matched->front().front().text.starts_with(bold_line));
  EXPECT_GT(matched->front().front().text.size(), bold_line.size());
  const std::pair<const char*, std::size_t> paragraphs[] = {
      {"Chinese", kIdeographicWord}, {"Russian", std::string::npos}, {"Korean", std::string::npos}};
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(paragraphs[p].first);
    const std::vector<test_support::DrawnLine>& lines = (*matched)[p];
    EXPECT_GE(lines.size(), 2u) << "the paragraph is longer than a line";
    expect_filled_lines(body, lines, heading->x + 14, paragraphs[p].second);
    for (std::size_t i = 0; p > 0 && i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text.back(), ' ') << "a word broken at the edge: " << lines[i].text;
    }
  }
  expect_body_glyphs_drawn(body);
}

// The Japanese notebook template's note about the application: its long paragraph of Japanese with
// one blank fills its first line before it wraps.
TEST(Window, JapaneseTemplateParagraphFillsItsLine) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  constexpr std::uint32_t kAboutNote = 0x2BA;
  const ShownBody body =
      show_body(*corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf", kAboutNote, false, "notes-ja-body.png");
  ASSERT_EQ(body.shown.shot.width, 1280);
  const ui::TracedItem* heading = gui_test::find_item(body.shown.trace, "BODY (RICH TEXT)");
  ASSERT_NE(heading, nullptr);
  const auto matched = emphasis_lines(body);
  ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the body text:\n" << body.text;
  std::size_t wrapped = 0;
  for (const auto& lines : *matched) {
    wrapped += lines.size() - 1;
    expect_filled_lines(body, lines, heading->x + 14, kIdeographicWord);
  }
  EXPECT_GT(wrapped, 0u);
  expect_body_glyphs_drawn(body);
}

// The safe view's one label wraps inside the card's inner margin: on the screen, nothing is drawn
// between the text's right edge and the card's border.
TEST(Window, SafeViewKeepsTheCardsRightMargin) {
  const test_support::ScratchFile file("wrapping.nsf", wrapping_database());
  const ShownBody body = show_body(file.path(), 0x20, true, "notes-body-wrapping-safe-view.png");
  const Shown& shown = body.shown;
  ASSERT_EQ(shown.shot.width, 1280);
  ASSERT_EQ(emphasis_note(shown.trace), nullptr) << "the safe view draws no emphasis";
  const ui::TracedItem* heading = gui_test::find_item(shown.trace, "BODY (RICH TEXT)");
  const ui::TracedItem* label = gui_test::find_item(shown.trace, body.text);
  ASSERT_TRUE(heading && label);
  const float right = body.card_right - 14;
  EXPECT_NEAR(label->x, heading->x + 14, 0.5f);
  EXPECT_LE(label->x + label->width, right + 1);
  EXPECT_GT(label->height, 5 * 11.5f) << "the label wraps";

  // The strip between the text's edge and the border, over the label's visible rows, shows the card
  // alone.
  const int strip_left = static_cast<int>(right) + 2, strip_right = static_cast<int>(body.card_right) - 3;
  const int top = static_cast<int>(std::max(label->y, label->clip_top)) + 1;
  const int bottom = static_cast<int>(std::min(label->y + label->height, label->clip_bottom)) - 1;
  ASSERT_GT(bottom - top, 30);
  const std::array<int, 3> card = shown.shot.at(strip_right, top);
  int drawn = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = strip_left; x < strip_right; ++x) {
      const std::array<int, 3> pixel = shown.shot.at(x, y);
      drawn += std::abs(pixel[0] - card[0]) + std::abs(pixel[1] - card[1]) + std::abs(pixel[2] - card[2]) > 60;
    }
  }
  EXPECT_EQ(drawn, 0) << "text drawn into the card's right margin";
}

}  // namespace
