#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness/gui_harness.hpp"
#include "notes/note_detail.hpp"
#include "support/drawn_lines.hpp"
#include "support/nsf_image.hpp"
#include "ui/fonts.hpp"

namespace {

using gui_test::find_item;

const ui::DrawTrace& draw_detail(gui_test::GuiHarness& harness, const notes::NoteDetail& detail,
                                 const ui::Palette& palette) {
  bool safe_view_on = false;
  return harness.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 4000));
    ImGui::Begin("detail");
    notes::draw_note_detail(detail, safe_view_on, shared::DisplayZone(), palette);
    ImGui::End();
  });
}

// The findings of the body's HTML check are drawn under their heading, below the body and above the
// attachments, one line each in the colour of its severity; a body that raises none has no section.
TEST(NoteDetailView, BodyStaticAnalysisSectionDrawsEachFindingInItsSeverityColour) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  nsf::NoteHeader note;
  const std::string html =
      "<p>Your session expired.</p><form action=\"https://sso.example.test/\"><input type=password name=pw></form>";
  const notes::NoteDetail detail =
      notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{html, {}, {{"invoice.pdf", {}, true}}}, {}});
  const ui::DrawTrace trace = draw_detail(harness, detail, palette);

  const ui::TracedItem* body = find_item(trace, "BODY (RICH TEXT)");
  const ui::TracedItem* heading = find_item(trace, "BODY STATIC ANALYSIS");
  const ui::TracedItem* critical = find_item(
      trace, "[CRITICAL] Password field in the body - A password input inside a message body is a "
             "credential-harvesting construct.");
  const ui::TracedItem* warning = find_item(
      trace, "[WARNING] Form in the body - A form element in a message body is worth checking: see where it submits.");
  const ui::TracedItem* attachments = find_item(trace, "ATTACHMENTS (1)");
  ASSERT_TRUE(body && heading && critical && warning && attachments);
  EXPECT_EQ(heading->color, palette.warning);
  EXPECT_EQ(critical->color, palette.danger);
  EXPECT_EQ(warning->color, palette.warning);
  EXPECT_LT(body->y, heading->y);
  EXPECT_LT(heading->y, critical->y);
  EXPECT_LT(critical->y, warning->y);
  EXPECT_LT(warning->y, attachments->y);

  const notes::NoteDetail plain =
      notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{"Minutes attached, see you Monday.", {}, {}}, {}});
  EXPECT_EQ(find_item(draw_detail(harness, plain, palette), "BODY STATIC ANALYSIS"), nullptr);
}

constexpr std::string_view kEmphasisNote =
    "Emphasis above is rendered from the note's own formatting records. Bold shows as a brighter weight because this "
    "build ships no bold face, and bold italic as italic; colour, font and size are not rendered at all.";

// A body stored the way real ones are: each paragraph opens with a paragraph record, emphasised
// words are text records of their own inside their paragraph, a blank line is an empty paragraph.
nsf::NoteBody paragraph_body() {
  using test_support::cd_text;
  const std::vector<std::uint8_t> paragraph = test_support::cd_paragraph(0x81);
  std::vector<std::uint8_t> records;
  for (const auto& record :
       {paragraph, cd_text("Editing words", 0x01), paragraph,
        cd_text("The speller does allow you to edit the flagged word.  When the word is flagged and the spelling "
                "dialog box appears on the screen, the cursor is automatically placed in the edit box.  At this time "
                "you can edit the word.  Once edited, you can select Correct in order to place the edited word into "
                "the document."),
        paragraph, cd_text(""), paragraph, cd_text("Accept vs. Ignore", 0x01), paragraph,
        cd_text("These two selections perform the following functions:"), paragraph, cd_text("Accept", 0x04),
        cd_text(" - causes the speller to refrain from notifying the user again"), paragraph, cd_text("Ignore", 0x04),
        cd_text(" - causes the speller to ignore the word "), cd_text("this occurrence", 0x02), cd_text(" only")}) {
    records.insert(records.end(), record.begin(), record.end());
  }
  return nsf::render_rich_text(nsf::iterate_cd_records(records, 0));
}

// With emphasis, every line of the plain text starts at the left text edge of the body's card and
// a line wraps only between words, never short of half the card; the safe view's label shows the
// same lines of the text, each from the left text edge.
TEST(NoteDetailView, BodyLinesStartAtTheLeftEdgeInEveryView) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  nsf::NoteHeader note;
  const nsf::NoteBody body = paragraph_body();
  const notes::NoteDetail detail = notes::build_note_detail({note, {}, {}, {}, body, {}});
  float content_right = 0;
  bool safe_view_on = false;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 4000));
    ImGui::Begin("detail");
    content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    notes::draw_note_detail(detail, safe_view_on, shared::DisplayZone(), palette);
    ImGui::End();
  };

  const ui::DrawTrace emphasis = harness.frame(draw);
  const ui::TracedItem* heading = find_item(emphasis, "BODY (RICH TEXT)");
  ASSERT_NE(heading, nullptr);
  const float left = heading->x + 14, right = content_right - 14;
  const std::vector<test_support::DrawnLine> drawn = test_support::drawn_lines(emphasis, "Safe view", kEmphasisNote);
  const auto matched = test_support::match_text_lines(drawn, body.text);
  ASSERT_TRUE(matched) << "the drawn lines do not join up to the lines of the text";
  EXPECT_EQ(matched->size(), 6u);  // the blank line is no drawn line
  EXPECT_GE((*matched)[1].size(), 3u);  // the long paragraph wraps
  EXPECT_EQ(matched->back().size(), 1u);  // the last paragraph fits on one line
  for (const auto& parts : *matched) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_NEAR(parts[i].x, left, 0.5f) << parts[i].text;
      EXPECT_LE(parts[i].right, right + 8) << parts[i].text;  // a blank may pass the edge
      if (i + 1 < parts.size()) {
        EXPECT_GE(parts[i].right - left, (right - left) / 2) << parts[i].text;
        EXPECT_EQ(parts[i].text.back(), ' ') << parts[i].text;
      }
    }
  }

  safe_view_on = true;
  const ui::DrawTrace safe = harness.frame(draw);
  EXPECT_EQ(find_item(safe, kEmphasisNote), nullptr);
  const auto label = test_support::match_text_lines(test_support::drawn_lines(safe, "Safe view", {}), body.text);
  ASSERT_TRUE(label) << "the label's lines do not join up to the lines of the text";
  EXPECT_GE((*label)[1].size(), 3u);  // the long paragraph wraps
  for (const auto& parts : *label) {
    for (const test_support::DrawnLine& part : parts) EXPECT_NEAR(part.x, left, 0.5f) << part.text;
  }
}

// Italic runs, bold italic ones too, and an empty field value are drawn in the italic face; other
// text keeps its face.
TEST(NoteDetailView, ItalicTextIsDrawnInTheItalicFace) {
  gui_test::GuiHarness harness;
  ASSERT_TRUE(ui::italic_face_installed()) << ui::italic_system_font().path << " is not readable";
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  nsf::NoteHeader note;
  nsf::NoteBody body = paragraph_body();
  body.runs.push_back(nsf::TextRun{"bold italic", true, true, false, false, true, 1});
  body.text += "\nbold italic";
  notes::NoteDetail detail = notes::build_note_detail({note, {}, {}, {}, body, {}});
  detail.fields.push_back({"Subject", "", true});
  const ui::DrawTrace trace = draw_detail(harness, detail, palette);

  const struct {
    std::string_view text;
    std::string_view face;
  } cases[] = {{"this occurrence", ui::kItalicKey}, {"bold italic", ui::kItalicKey}, {"(empty)", ui::kItalicKey},
               {"Ignore", ui::kInterKey},           {" only", ui::kInterKey},      {"Editing words", ui::kSemiboldKey}};
  for (const auto& c : cases) {
    const ui::TracedItem* item = find_item(trace, c.text);
    ASSERT_NE(item, nullptr) << c.text;
    EXPECT_EQ(item->face, c.face) << c.text;
  }
  EXPECT_NE(find_item(trace, kEmphasisNote), nullptr);
}

// The label of the body without emphasis is the trimmed text, in the safe view too, where hidden
// characters show as their markers (a marker at an end stays: it is no white space).
TEST(NoteDetailView, SafeViewShowsTheTrimmedText) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  nsf::NoteHeader note;
  const struct {
    std::string_view text;
    bool safe_view_on;
    std::string_view label;
  } cases[] = {
      {"\n  Minutes attached.\r\n\t", true, "Minutes attached."},
      {"\n  Minutes attached.\r\n\t", false, "Minutes attached."},
      {" \u00A0Pay\u200Bnow \n\n", false, "Pay\u2039U+200B\u203Anow"},  // the hidden character forces the safe view
      {"\n\u202Eevil\n", true, "\u2039U+202E\u203Aevil"},
  };
  for (const auto& c : cases) {
    const notes::NoteDetail detail =
        notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{std::string(c.text), {}, {}}, {}});
    bool safe_view_on = c.safe_view_on;
    const ui::DrawTrace trace = harness.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 2000));
      ImGui::Begin("detail");
      notes::draw_note_detail(detail, safe_view_on, shared::DisplayZone(), palette);
      ImGui::End();
    });
    EXPECT_NE(find_item(trace, c.label), nullptr) << c.label;
    EXPECT_EQ(find_item(trace, c.text), nullptr) << "the untrimmed text is drawn";
  }
}

// The heading row of the body wraps: beside the heading while the check box fits, under it in a
// pane too narrow for both.
TEST(NoteDetailView, BodyHeadingRowWrapsInANarrowPane) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  nsf::NoteHeader note;
  const notes::NoteDetail detail =
      notes::build_note_detail({note, {}, {}, {}, nsf::NoteBody{"Minutes attached.", {}, {}}, {}});
  for (const float width : {600.0f, 170.0f}) {
    SCOPED_TRACE(width);
    bool safe_view_on = false;
    float content_right = 0;
    const ui::DrawTrace trace = harness.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 2000));
      ImGui::Begin("detail");
      content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      notes::draw_note_detail(detail, safe_view_on, shared::DisplayZone(), palette);
      ImGui::End();
    });
    const ui::TracedItem* heading = find_item(trace, "BODY (RICH TEXT)");
    const ui::TracedItem* check_box = find_item(trace, "Safe view");
    ASSERT_TRUE(heading && check_box);
    const bool fits = heading->x + heading->width + 8 + check_box->width <= content_right;
    EXPECT_EQ(fits, width > 300);
    if (fits) {
      EXPECT_GT(check_box->x, heading->x + heading->width);
      EXPECT_LT(check_box->y, heading->y + heading->height);
    } else {
      EXPECT_FLOAT_EQ(check_box->x, heading->x);
      EXPECT_GE(check_box->y, heading->y + heading->height);
    }
    EXPECT_LE(check_box->x + check_box->width, content_right + 0.5f);
  }
}

}  // namespace
