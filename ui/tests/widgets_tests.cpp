#include <gtest/gtest.h>

#include "harness/gui_harness.hpp"
#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;

void in_window(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("widgets");
  body();
  ImGui::End();
}

TEST(Widgets, IconButtonReportsOneClickAndCarriesItsHoverText) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  int clicks = 0;
  auto draw = [&] {
    in_window([&] {
      if (ui::add_icon_button(palette, 0xE472, "Switch to light theme")) ++clicks;
    });
  };
  const ui::TracedItem* button = find_by_tooltip(harness.frame(draw), "Switch to light theme");
  ASSERT_NE(button, nullptr);
  EXPECT_GE(button->width, 28);
  EXPECT_GE(button->height, 28);
  EXPECT_EQ(button->text, ui::icon_text(0xE472));
  harness.click(*button, draw);
  EXPECT_EQ(clicks, 1);
  harness.frame(draw);
  EXPECT_EQ(clicks, 1);
}

// The frameless icon button: its icon in the Phosphor family at the size given, centred in its
// area, the corner radius of its hover fill, one click per press.
TEST(Widgets, FramelessIconButtonDrawsItsIconAtItsSize) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  int clicks = 0;
  auto draw = [&] {
    in_window([&] {
      if (ui::add_frameless_icon_button(palette, 0xE4F6, 15, ImVec2(28, 22), 4, "Close")) ++clicks;
    });
  };
  const ui::TracedItem* button = find_by_tooltip(harness.frame(draw), "Close");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text, ui::icon_text(0xE4F6));
  EXPECT_EQ(button->face, ui::kPhosphorKey);
  EXPECT_EQ(button->size, 15);
  EXPECT_EQ(button->corner_radius, 4);
  EXPECT_EQ(button->width, 28);
  EXPECT_EQ(button->height, 22);
  harness.click(*button, draw);
  EXPECT_EQ(clicks, 1);
}

// A text fitted after a lead is measured as drawn, lead and text together: given exactly the width
// of the whole label it stays whole; given less, it is cut and the label still fits.
TEST(Widgets, FitInMiddleMeasuresTheTextAfterItsLead) {
  gui_test::GuiHarness harness;
  harness.frame([] {});
  const std::string lead = "\xE2\x9A\xA0  ";
  for (const std::string text :
       {"Open an NSF first.", "Exported 3 notes", "Saved /home/examiner/cases/2024-0173/exports/a.eml"}) {
    const float whole = ui::text_width(lead + text, 12);
    EXPECT_EQ(ui::fit_in_middle(text, whole, 12, ui::Family::Proportional, lead), text);
    const std::string cut = ui::fit_in_middle(text, whole - 1, 12, ui::Family::Proportional, lead);
    EXPECT_NE(cut, text);
    EXPECT_LE(ui::text_width(lead + cut, 12), whole - 1) << cut;
  }
}

TEST(Widgets, DisabledButtonIsRecordedAndCannotBeActivated) {
  gui_test::GuiHarness harness;
  bool open = true;
  auto draw = [&] {
    in_window([&] {
      ImGui::BeginDisabled();
      ui::add_close_button(open);
      ImGui::EndDisabled();
    });
  };
  const ui::TracedItem close = *find_item(harness.frame(draw), "Close");
  EXPECT_FALSE(close.enabled);
  harness.click(close, draw);
  EXPECT_TRUE(open);
}

TEST(Widgets, CloseButtonClearsItsFlag) {
  gui_test::GuiHarness harness;
  bool open = true;
  auto draw = [&] { in_window([&] { ui::add_close_button(open); }); };
  const ui::TracedItem close = *find_item(harness.frame(draw), "Close");
  EXPECT_TRUE(close.enabled);
  harness.click(close, draw);
  EXPECT_FALSE(open);
}

TEST(Widgets, LabelValueRowPutsTheValueAfterAFixedCell) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  auto draw = [&] {
    in_window([&] {
      ui::add_label_value_row(palette, "A label far longer than its cell", "value", true);
      ui::add_label_value_row(palette, "ODS", "43", false);
    });
  };
  const ui::DrawTrace& trace = harness.frame(draw);
  const ui::TracedItem* label = find_item(trace, "A label far longer than its cell");
  const ui::TracedItem* value = find_item(trace, "value");
  const ui::TracedItem* short_value = find_item(trace, "43");
  ASSERT_TRUE(label && value && short_value);
  EXPECT_EQ(label->width, 120);
  EXPECT_EQ(label->height, 16);
  EXPECT_EQ(label->color, palette.secondary_text);
  EXPECT_EQ(value->x, label->x + 120);
  EXPECT_EQ(short_value->x, value->x);
  EXPECT_EQ(value->size, 11);
  EXPECT_EQ(value->color, palette.text);
}

// A widget makes the characters of its text before drawing it, so the first frame that shows a
// script draws it from a face, whether or not a trace watches (the examiner's frames are never
// watched); a character typed into a text box is made for the frame that puts it into the box.
// Both need characters never drawn before in this process.
TEST(Widgets, CharactersAreMadeForTheFrameThatFirstDrawsThem) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  const std::string georgian = "\u10E5\u10D0\u10E0\u10D7\u10E3\u10DA\u10D8";
  constexpr ImWchar kHiragana = 0x306C;
  const ImFont* body = ui::find_font(ui::Family::Proportional, 12);
  ASSERT_TRUE(body->FindGlyphNoFallback(0x10E5) == nullptr && body->FindGlyphNoFallback(kHiragana) == nullptr);
  std::string typed;
  auto draw = [&] {
    in_window([&] {
      ui::add_text(georgian, 12, palette.text);
      ui::edit_text("##box", typed, ImVec2(200, 0), false, "type here", 0, palette);
    });
  };
  const ui::TracedItem* text = find_item(harness.frame(draw), georgian);
  ASSERT_NE(text, nullptr);
  for (const ui::TracedGlyph& glyph : text->glyphs) {
    EXPECT_EQ(glyph.face, std::string_view("segoe-ui")) << static_cast<std::uint32_t>(glyph.code_point);
  }
  EXPECT_FALSE(ui::font_atlas_outdated(*ImGui::GetIO().Fonts)) << "no frame is due for characters drawn unmade";

  const ui::TracedItem box = *find_by_tooltip(harness.last(), "type here");
  harness.click(box, draw);
  ImGui::GetIO().AddInputCharacter(kHiragana);
  const ui::TracedItem* with_kana = find_by_tooltip(harness.frame(draw), "type here");
  ASSERT_NE(with_kana, nullptr);
  EXPECT_EQ(with_kana->text, "\u306C");
  ASSERT_EQ(with_kana->glyphs.size(), 1u);
  EXPECT_FALSE(with_kana->glyphs[0].face.empty());
}

TEST(Widgets, HeadingButtonIsAtLeastItsMinimumSize) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  auto draw = [&] { in_window([&] { ui::add_heading_button(palette, 0xE236, "OPEN FILE\xE2\x80\xA6"); }); };
  const ui::DrawTrace& trace = harness.frame(draw);
  const ui::TracedItem* button = find_item(trace, ui::icon_text(0xE236) + "  OPEN FILE\xE2\x80\xA6");
  ASSERT_NE(button, nullptr);
  EXPECT_GE(button->width, 220);
  EXPECT_EQ(button->height, 44);
}

}  // namespace
