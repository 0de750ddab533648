#include <gtest/gtest.h>

#include <cstring>

#include "harness/gui_harness.hpp"
#include "ui/theme.hpp"

namespace {

bool same_style(const ImGuiStyle& a, const ImGuiStyle& b) {
  return std::memcmp(a.Colors, b.Colors, sizeof a.Colors) == 0 && a.ItemSpacing.x == b.ItemSpacing.x &&
         a.ItemSpacing.y == b.ItemSpacing.y && a.FramePadding.x == b.FramePadding.x &&
         a.FramePadding.y == b.FramePadding.y && a.FrameRounding == b.FrameRounding &&
         a.WindowRounding == b.WindowRounding && a.IndentSpacing == b.IndentSpacing;
}

TEST(Theme, TogglingTwiceRestoresTheStyle) {
  gui_test::GuiHarness harness;
  ImGuiStyle& style = ImGui::GetStyle();
  ui::apply_visuals(style, ui::Theme::Dark);
  const ImGuiStyle dark = style;
  ui::apply_visuals(style, ui::Theme::Light);
  EXPECT_FALSE(same_style(style, dark));
  ui::apply_visuals(style, ui::Theme::Dark);
  EXPECT_TRUE(same_style(style, dark));
}

TEST(Theme, StyleFollowsThePalette) {
  gui_test::GuiHarness harness;
  ImGuiStyle& style = ImGui::GetStyle();
  ui::apply_visuals(style, ui::Theme::Light);
  const ui::Palette p = ui::make_palette(ui::Theme::Light);
  auto eq = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
  EXPECT_TRUE(eq(style.Colors[ImGuiCol_Text], ui::to_imvec4(p.text)));
  EXPECT_TRUE(eq(style.Colors[ImGuiCol_WindowBg], ui::to_imvec4(p.raised_surface)));
  EXPECT_TRUE(eq(style.Colors[ImGuiCol_ButtonActive], ui::to_imvec4(p.accent_soft)));
  EXPECT_EQ(style.Colors[ImGuiCol_Button].w, 0.0f);  // inactive buttons have no fill
  // Interactive widgets with body text are 28 points high.
  EXPECT_EQ(p.text_body + 2 * style.FramePadding.y, 28.0f);
  EXPECT_EQ(style.FramePadding.x, 12.0f);
}

}  // namespace
