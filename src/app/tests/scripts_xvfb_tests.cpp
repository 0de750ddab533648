// Evidence text of every script the fallback faces cover, in the real window: a small database
// whose note holds Arabic, Hebrew, Thai, Chinese, Japanese and Korean in its fields and in regular
// and bold runs of its body, and the corpus's Japanese notebook template. Every character is drawn
// from a face that has it (fontconfig's own reading of the face file says so), never as the
// replacement mark, and at the size the view asked for. Bodies and field values longer than a line
// wrap, in the emphasis rendering and in the safe view alike: Chinese and Japanese fill a line
// before they wrap, Thai wraps between its words, spaced scripts wrap at blanks, and the body keeps
// the card's inner margin. Beside them, a mail's attachment row: its Save button as high as every
// widget.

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
#include <span>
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

// A note longer than a line in every way a script wraps: a Chinese paragraph (traditional
// characters) whose bold 「顯示」 comes before a long run without blanks; Russian and Korean, which
// wrap at blanks; the Chinese run and a Japanese paragraph each after a Latin word; Thai, which
// writes no blanks between its words; and English. Its fields hold the texts that follow a Latin
// word, the Korean, the Thai and the English.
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
constexpr std::string_view kJapanese =
    "Notes アプリケーションでは、会議の記録や作業の一覧、個人的な考えをひとつのデータベースに保存できます。各文書はカテゴリ"
    "別に分類してビューで並べ替え、全文検索ですばやく見つけることができ、添付ファイルやほかの文書へのリンクも一緒に保管されます。";
// Thai as its words, written one after another without blanks as Thai is.
constexpr std::string_view kThaiWords[] = {
    "ภาษา", "ไทย", "เป็น", "ภาษา", "ราชการ", "ของ", "ประเทศไทย", "และ", "เป็น", "ภาษา", "แม่", "ของ", "คน", "ไทย",
    "ส่วน", "ใหญ่", "สมุด", "บันทึก", "นี้", "เก็บ", "รายงาน", "การ", "ประชุม", "รายการ", "งาน", "ที่", "ต้อง", "ทำ",
    "และ", "ความ", "คิด", "ส่วน", "ตัว", "ไว้", "ใน", "ฐาน", "ข้อมูล", "เดียวกัน", "ทุก", "เอกสาร", "สามารถ", "จัด",
    "หมวด", "หมู่", "และ", "ค้นหา", "ได้", "อย่าง", "รวดเร็ว", "ภาษา", "ไทย", "เป็น", "ภาษา", "ราชการ", "ของ",
    "ประเทศไทย", "และ", "เป็น", "ภาษา", "แม่", "ของ", "คน", "ไทย", "ส่วน", "ใหญ่"};
constexpr std::string_view kEnglish =
    "The notebook keeps meeting notes, lists of things to do and personal thoughts in one database; every document can "
    "be filed by category, sorted in a view and found again quickly with a full-text search, together with its "
    "attachments and its links to other documents.";

constexpr test_support::WordRule kIdeographic = test_support::kIdeographicWords;
constexpr test_support::WordRule kSpaced = test_support::kSpacedWords;
constexpr test_support::WordRule kThai{std::string_view::npos, kThaiWords};

struct Paragraph {
  const char* script;
  std::string text;
  test_support::WordRule words;
};
std::vector<Paragraph> wrapping_paragraphs() {
  std::string thai;
  for (const std::string_view word : kThaiWords) thai += word;
  return {{"Chinese", std::string(kChineseLead) + std::string(kChineseBold) + std::string(kChineseRun), kIdeographic},
          {"Russian", std::string(kRussian), kSpaced},
          {"Korean", std::string(kKorean), kSpaced},
          {"Chinese after a Latin word", "Notes " + std::string(kChineseRun), kIdeographic},
          {"Japanese after a Latin word", std::string(kJapanese), kIdeographic},
          {"Thai", thai, kThai},
          {"English", std::string(kEnglish), kSpaced}};
}

// The fields of the wrapping note and the paragraph each holds.
constexpr std::pair<const char*, std::size_t> kWrappingFields[] = {
    {"Subject", 3}, {"Categories", 4}, {"Keywords", 2}, {"Topic", 5}, {"Remarks", 6}};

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
  const std::vector<Paragraph> paragraphs = wrapping_paragraphs();
  std::vector<std::uint8_t> rich = {0x01, 0x00};
  for (const auto& record : {cd_paragraph(), cd_text(lmbcs_text(kChineseLead)), cd_text(lmbcs_text(kChineseBold), 0x01),
                             cd_text(lmbcs_text(kChineseRun))}) {
    rich.insert(rich.end(), record.begin(), record.end());
  }
  for (std::size_t p = 1; p < paragraphs.size(); ++p) {
    for (const auto& record : {cd_paragraph(), cd_text(lmbcs_text(paragraphs[p].text))}) {
      rich.insert(rich.end(), record.begin(), record.end());
    }
  }
  std::vector<test_support::ItemSpec> items = {{0, 0x0000, rich, std::nullopt}};
  std::vector<test_support::ItemName> names = {{"Body", 0, 1}};
  for (const auto& [name, paragraph] : kWrappingFields) {
    items.push_back({static_cast<std::uint16_t>(names.size()), 0x0004,
                     test_support::text_value(lmbcs_text(paragraphs[paragraph].text)), std::nullopt});
    names.push_back({name, 5, 0});
  }
  const test_support::PlannedNote note{0x20, 1, 0, 0, 0, 0, 1, items};
  return test_support::build_legacy_database(20, {note}, {}, names);
}

// A note in the real window: its body card's right edge, the right edge of its field values, its
// body text and the width of each character of its body and fields in the regular face at the body
// size.
struct ShownBody {
  Shown shown;
  float card_right = 0, value_right = 0;
  std::string text;
  std::map<char32_t, float> widths;

  float width(std::string_view word) const {
    float sum = 0;
    for (std::size_t pos = 0; pos < word.size();) sum += widths.at(shared::next_scalar(word, pos));
    return sum;
  }
};

// The right edge of the text in the value column of the note's FIELDS grid.
float field_value_right(const ImGuiWindow* detail) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    const ImGuiTable* table = g.Tables.TryGetMapData(i);
    if (table != nullptr && table->OuterWindow == detail && table->ColumnsCount == 2) return table->Columns[1].WorkMaxX;
  }
  return 0;
}

ShownBody show_body(const std::filesystem::path& file, std::uint32_t note_id, bool safe_view, const char* png,
                    std::string_view anchor = "BODY (RICH TEXT)") {
  ShownBody body;
  body.shown = show_note(file, note_id, anchor, png, [&](app::App& app, int frame) {
    if (frame == 2) app.safe_view_on = safe_view;
    if (frame != kSettledFrame) return;
    const ImGuiWindow* detail = test_support::note_detail_window();
    if (detail != nullptr) {
      body.card_right = detail->ContentRegionRect.Max.x;
      body.value_right = field_value_right(detail);
    }
    std::string shown_text;
    if (const auto* view = app::selected_note_view(app); view && std::holds_alternative<notes::NoteDetail>(*view)) {
      const notes::NoteDetail& note = std::get<notes::NoteDetail>(*view);
      if (note.body) body.text = note.body->text;
      shown_text = body.text;
      for (const notes::FieldRow& row : note.fields) shown_text += row.value;
    }
    for (std::size_t pos = 0; pos < shown_text.size();) {
      const std::size_t start = pos;
      const char32_t c = shared::next_scalar(shown_text, pos);
      body.widths[c] = ui::text_extent(ui::Family::Proportional, 11.5f, shown_text.substr(start, pos - start)).x;
    }
  });
  return body;
}

// The drawn lines that show each line of the body text, emphasis rendering or plain label alike:
// the texts drawn at the body's size after the Safe view check box. None when they do not join up
// to the text's lines.
std::optional<std::vector<std::vector<test_support::DrawnLine>>> body_lines(const ShownBody& body) {
  ui::DrawTrace drawn;
  bool after = false;
  for (const ui::TracedItem& item : body.shown.trace.items) {
    if (!after) {
      after = item.text == "Safe view";
      if (after) drawn.items.push_back(item);
    } else if (item.kind == ui::TracedItem::Kind::Text && item.size == 11.5f) {
      drawn.items.push_back(item);
    }
  }
  return test_support::match_text_lines(test_support::drawn_lines(drawn, "Safe view", {}), body.text);
}

// Checks that the drawn lines of a paragraph start at `left`, stay within `right`, are full before
// they wrap, and, in spaced text, wrap at blanks.
void expect_paragraph_fills_its_lines(const ShownBody& body, const Paragraph& paragraph,
                                      const std::vector<test_support::DrawnLine>& lines, float left, float right) {
  SCOPED_TRACE(paragraph.script);
  EXPECT_GE(lines.size(), 2u) << "the paragraph is longer than a line";
  test_support::expect_filled_lines(lines, left, right, [&](std::string_view line) {
    return body.width(test_support::first_word(line, paragraph.words));
  });
  if (paragraph.words.characters == std::string_view::npos && paragraph.words.words.empty()) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text.back(), ' ') << "a word broken at the edge: " << lines[i].text;
    }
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

// Checks on the screen that the body's lines keep the card's inner margin: nothing is drawn between
// the text's right edge and the card's border over the body's visible rows (a blank that passes
// the edge draws nothing).
void expect_right_margin_clear(const ShownBody& body, const ui::TracedItem& heading) {
  const float right = body.card_right - 14;
  float top = 0, bottom = 0;
  for (const ui::TracedItem& item : body.shown.trace.items) {
    if (item.size != 11.5f || item.y < heading.y || body.text.find(item.text) == std::string::npos) continue;
    if (top == 0) top = std::max(item.y, item.clip_top) + 1;
    bottom = std::min(item.y + item.height, item.clip_bottom) - 1;
  }
  ASSERT_GT(bottom - top, 30);
  const int strip_left = static_cast<int>(right) + 2, strip_right = static_cast<int>(body.card_right) - 3;
  const std::array<int, 3> card = body.shown.shot.at(strip_right, static_cast<int>(top));
  int drawn = 0;
  for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y) {
    for (int x = strip_left; x < strip_right; ++x) {
      const std::array<int, 3> pixel = body.shown.shot.at(x, y);
      drawn += std::abs(pixel[0] - card[0]) + std::abs(pixel[1] - card[1]) + std::abs(pixel[2] - card[2]) > 60;
    }
  }
  EXPECT_EQ(drawn, 0) << "text drawn into the card's right margin";
}

// Every paragraph fills its lines before it wraps and keeps the card's margin, in the emphasis
// rendering and in the safe view's plain label; a long Chinese run after a bold word goes on on the
// bold word's line.
TEST(Window, EveryScriptFillsTheLineBeforeItWraps) {
  const test_support::ScratchFile file("wrapping.nsf", wrapping_database());
  const std::vector<Paragraph> paragraphs = wrapping_paragraphs();
  std::string text;
  for (const Paragraph& paragraph : paragraphs) text += (text.empty() ? "" : "\n") + paragraph.text;
  for (const bool safe_view : {false, true}) {
    SCOPED_TRACE(safe_view ? "safe view" : "emphasis");
    const ShownBody body =
        show_body(file.path(), 0x20, safe_view, safe_view ? "notes-body-wrapping-safe-view.png" : "notes-body-wrapping.png");
    ASSERT_EQ(body.shown.shot.width, 1280);
    gui_test::expect_drawn_at_asked_sizes(body.shown.trace);
    EXPECT_EQ(emphasis_note(body.shown.trace) == nullptr, safe_view);
    const ui::TracedItem* heading = gui_test::find_item(body.shown.trace, "BODY (RICH TEXT)");
    ASSERT_NE(heading, nullptr);
    ASSERT_GT(body.card_right - heading->x, 300);
    ASSERT_EQ(body.text, text);

    const auto matched = body_lines(body);
    ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the body text";
    ASSERT_EQ(matched->size(), paragraphs.size());
    // The run after the bold word goes on on the bold word's line.
    const std::string bold_line = std::string(kChineseLead) + std::string(kChineseBold);
    EXPECT_TRUE(matched->front().front().text.starts_with(bold_line));
    EXPECT_GT(matched->front().front().text.size(), bold_line.size());
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      expect_paragraph_fills_its_lines(body, paragraphs[p], (*matched)[p], heading->x + 14, body.card_right - 14);
    }
    expect_right_margin_clear(body, *heading);
    expect_body_glyphs_drawn(body);
  }
}

// Field values wrap at the value column's edge by the same rules.
TEST(Window, FieldValuesFillTheirLinesBeforeTheyWrap) {
  const test_support::ScratchFile file("wrapping.nsf", wrapping_database());
  const std::vector<Paragraph> paragraphs = wrapping_paragraphs();
  const ShownBody body = show_body(file.path(), 0x20, false, "notes-fields-wrapping.png", "FIELDS");
  ASSERT_EQ(body.shown.shot.width, 1280);
  ASSERT_GT(body.value_right, 600);
  for (std::size_t f = 0; f < std::size(kWrappingFields); ++f) {
    const auto& [name, paragraph] = kWrappingFields[f];
    SCOPED_TRACE(name);
    const char* next = f + 1 < std::size(kWrappingFields) ? kWrappingFields[f + 1].first : "SENDER AUTHENTICATION";
    const auto matched =
        test_support::match_text_lines(test_support::drawn_lines(body.shown.trace, name, next), paragraphs[paragraph].text);
    ASSERT_TRUE(matched && matched->size() == 1) << "the drawn lines do not join up to the value";
    const std::vector<test_support::DrawnLine>& lines = matched->front();
    expect_paragraph_fills_its_lines(body, paragraphs[paragraph], lines, lines.front().x, body.value_right);
  }
}

// The Japanese notebook template's note about the application: its long paragraph of Japanese with
// one blank fills its lines before it wraps, in the emphasis rendering and in the safe view.
TEST(Window, JapaneseTemplateParagraphFillsItsLine) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  constexpr std::uint32_t kAboutNote = 0x2BA;
  for (const bool safe_view : {false, true}) {
    SCOPED_TRACE(safe_view ? "safe view" : "emphasis");
    const ShownBody body = show_body(*corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf", kAboutNote,
                                     safe_view, safe_view ? "notes-ja-body-safe-view.png" : "notes-ja-body.png");
    ASSERT_EQ(body.shown.shot.width, 1280);
    EXPECT_EQ(emphasis_note(body.shown.trace) == nullptr, safe_view);
    const ui::TracedItem* heading = gui_test::find_item(body.shown.trace, "BODY (RICH TEXT)");
    ASSERT_NE(heading, nullptr);
    const auto matched = body_lines(body);
    ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the body text:\n" << body.text;
    std::size_t wrapped = 0;
    for (const auto& lines : *matched) {
      wrapped += lines.size() - 1;
      test_support::expect_filled_lines(lines, heading->x + 14, body.card_right - 14, [&](std::string_view line) {
        return body.width(test_support::first_word(line, kIdeographic));
      });
    }
    EXPECT_GT(wrapped, 0u);
    expect_body_glyphs_drawn(body);
  }
}

// A mail's attachment row: its Save button keeps the widgets' least height of 28 points, and on the
// screen its caption stays clear of its border (the rows just inside the border show the fill alone).
TEST(Window, AttachmentSaveButtonIsAsHighAsEveryWidget) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  constexpr std::uint32_t kMailWithAttachment = 0x20FA;  // APISUPP.NSF attached
  const Shown shown = show_note(*corpus / "eviskum__MFAQS-notes__hfinn.nsf", kMailWithAttachment, "ATTACHMENTS (",
                                "notes-attachment-save.png");
  ASSERT_EQ(shown.shot.width, 1280);
  const ui::TracedItem* save = gui_test::find_item(shown.trace, "Save\u2026");
  ASSERT_NE(save, nullptr);
  EXPECT_GE(save->height, 28);
  ASSERT_GE(save->y, save->clip_top);
  ASSERT_LE(save->y + save->height, save->clip_bottom) << "the button is in view";
  const int left = static_cast<int>(save->x) + 3, right = static_cast<int>(save->x + save->width) - 3;
  const int top = static_cast<int>(save->y), bottom = static_cast<int>(save->y + save->height) - 1;
  const std::array<int, 3> fill = shown.shot.at(left, (top + bottom) / 2);
  int drawn = 0;
  for (const int y : {top + 2, top + 3, top + 4, bottom - 4, bottom - 3, bottom - 2}) {
    for (int x = left; x < right; ++x) {
      const std::array<int, 3> pixel = shown.shot.at(x, y);
      drawn += std::abs(pixel[0] - fill[0]) + std::abs(pixel[1] - fill[1]) + std::abs(pixel[2] - fill[2]) > 60;
    }
  }
  EXPECT_EQ(drawn, 0) << "the caption touches the button's border";
}

}  // namespace
