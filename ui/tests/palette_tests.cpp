#include <gtest/gtest.h>

#include "ui/palette.hpp"

namespace {

using ui::Color;
using ui::Theme;

TEST(Palette, ThemesDifferInColoursOnly) {
  const ui::Palette dark = ui::make_palette(Theme::Dark);
  const ui::Palette light = ui::make_palette(Theme::Light);
  EXPECT_EQ(dark.background, (Color{0x0B, 0x0E, 0x14, 255}));
  EXPECT_EQ(light.background, (Color{0xFA, 0xFB, 0xFA, 255}));
  EXPECT_EQ(dark.accent, (Color{0x00, 0xC2, 0x46, 255}));
  EXPECT_EQ(light.text, (Color{0x11, 0x16, 0x0F, 255}));
  EXPECT_EQ(dark.text_title, light.text_title);
  EXPECT_EQ(dark.radius_large, 6);
}

// The soft accent is the accent at low straight alpha: over the panel background it tints green
// without hiding what lies beneath.
TEST(Palette, SoftAccentIsTranslucentAccent) {
  struct Case {
    Theme theme;
    std::uint8_t alpha;
  };
  for (const Case c : {Case{Theme::Dark, 31}, Case{Theme::Light, 26}}) {
    const ui::Palette p = ui::make_palette(c.theme);
    EXPECT_EQ(p.accent_soft, (Color{p.accent.r, p.accent.g, p.accent.b, c.alpha}));
    const double k = p.accent_soft.a / 255.0;
    const double green_over_background = p.background.g * (1 - k) + p.accent_soft.g * k;
    if (c.theme == Theme::Dark) {
      EXPECT_GT(green_over_background, p.background.g + 10);
    }
    EXPECT_LT(std::abs(green_over_background - p.background.g), std::abs(p.accent.g - p.background.g) / 4.0);
  }
}

}  // namespace
