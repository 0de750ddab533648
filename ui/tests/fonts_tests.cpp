#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/gui_harness.hpp"
#include "ui/fonts.hpp"

namespace {

using ui::FaceSet;

TEST(Fonts, FaceSetFromEnvironmentValue) {
  struct Case {
    const char* value;
    FaceSet expected;
  };
  const Case cases[] = {
      {nullptr, FaceSet::Inter}, {"plex", FaceSet::Plex},    {"PLEX", FaceSet::Plex},
      {"Plex", FaceSet::Plex},   {" plex", FaceSet::Inter},  {"plexx", FaceSet::Inter},
      {"ple", FaceSet::Inter},   {"", FaceSet::Inter},       {"inter", FaceSet::Inter},
      {"pl\xC3\xA9x", FaceSet::Inter},  // four characters, one of them not ASCII
      {"\xFF\xFE\xFD\xFC", FaceSet::Inter},  // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::choose_face_set(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(Fonts, FamiliesWithoutSystemFonts) {
  const ui::FontFamilies f = ui::plan_font_families({});
  EXPECT_EQ(f.proportional, (std::vector<std::string>{"inter", "phosphor", "toolkit-default", "noto-emoji"}));
  EXPECT_EQ(f.monospace, (std::vector<std::string>{"jetbrains-mono", "toolkit-default", "noto-emoji"}));
  EXPECT_EQ(f.semibold, (std::vector<std::string>{"inter-semibold"}));
  EXPECT_EQ(f.phosphor, (std::vector<std::string>{"phosphor"}));
  EXPECT_EQ(f.italic, f.proportional);  // without the italic face italic text is upright
}

TEST(Fonts, SystemFontsFallBackInTableOrderBeforeEmoji) {
  const ui::FontFamilies f = ui::plan_font_families({"segoe-ui", "ms-gothic", "dejavu-sans-oblique"});
  EXPECT_EQ(f.proportional, (std::vector<std::string>{"inter", "phosphor", "toolkit-default", "segoe-ui",
                                                      "ms-gothic", "noto-emoji"}));
  EXPECT_EQ(f.monospace, (std::vector<std::string>{"jetbrains-mono", "toolkit-default", "segoe-ui",
                                                   "ms-gothic", "noto-emoji"}));
  // The italic face only heads the italic family, whose other faces fill in what it lacks.
  EXPECT_EQ(f.italic, (std::vector<std::string>{"dejavu-sans-oblique", "inter", "phosphor", "toolkit-default",
                                                "segoe-ui", "ms-gothic", "noto-emoji"}));
}

// The icons are real glyphs of the Phosphor face, reachable in the icon family and, as the second
// face of the proportional family, in running text; the monospace family does not hold them.
TEST(Fonts, InstalledFamiliesHoldTheirGlyphs) {
  gui_test::GuiHarness harness;
  constexpr ImWchar kOpenFileIcon = 0xE236;
  for (float size : {12.0f, 16.0f, 20.0f, 30.0f}) {
    ImFont* icons = ui::find_font(ui::Family::Phosphor, size);
    EXPECT_EQ(icons->FontSize, size);
    EXPECT_NE(icons->FindGlyphNoFallback(kOpenFileIcon), nullptr) << size;
  }
  ImFont* body = ui::find_font(ui::Family::Proportional, 12);
  EXPECT_EQ(body, ImGui::GetIO().Fonts->Fonts[0]);
  EXPECT_NE(body->FindGlyphNoFallback(kOpenFileIcon), nullptr);
  EXPECT_NE(body->FindGlyphNoFallback(0x26A0), nullptr);  // the warning sign, from a fallback face
  EXPECT_EQ(ui::find_font(ui::Family::Monospace, 12)->FindGlyphNoFallback(kOpenFileIcon), nullptr);
  // A size that was never baked gives the default font rather than nothing.
  EXPECT_EQ(ui::find_font(ui::Family::Proportional, 99), ImGui::GetIO().Fonts->Fonts[0]);
}

TEST(Fonts, PlexSetReplacesTheProportionalFace) {
  auto advance_of_m = [] {
    ImFontAtlas atlas;
    ui::install_fonts(atlas);
    return atlas.Fonts[0]->FindGlyph('m')->AdvanceX;
  };
  ::unsetenv("TARNWICK_FONT");
  const float inter = advance_of_m();
  ::setenv("TARNWICK_FONT", "Plex", 1);
  const float plex = advance_of_m();
  ::unsetenv("TARNWICK_FONT");
  EXPECT_NE(inter, plex);
}

}  // namespace
