#include <gtest/gtest.h>

#include <string>

#include "harness/gui_harness.hpp"
#include "notes/note_detail.hpp"

namespace {

using gui_test::find_item;

const ui::DrawTrace& draw_detail(gui_test::GuiHarness& harness, const notes::NoteDetail& detail,
                                 const ui::Palette& palette) {
  bool safe_view_on = false;
  return harness.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 4000));
    ImGui::Begin("detail");
    notes::draw_note_detail(detail, safe_view_on, palette);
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

}  // namespace
