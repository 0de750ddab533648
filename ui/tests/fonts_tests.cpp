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
  const ui::FontFamilies f =
      ui::plan_font_families({"segoe-ui", "noto-sans-arabic", "ms-gothic", "dejavu-sans-oblique", "segoe-ui-bold",
                              "ms-yahei-bold"});
  EXPECT_EQ(f.proportional, (std::vector<std::string>{"inter", "phosphor", "toolkit-default", "segoe-ui",
                                                      "noto-sans-arabic", "ms-gothic", "noto-emoji"}));
  EXPECT_EQ(f.monospace, (std::vector<std::string>{"jetbrains-mono", "toolkit-default", "segoe-ui",
                                                   "noto-sans-arabic", "ms-gothic", "noto-emoji"}));
  // The italic face only heads the italic family, whose other faces fill in what it lacks.
  EXPECT_EQ(f.italic, (std::vector<std::string>{"dejavu-sans-oblique", "inter", "phosphor", "toolkit-default",
                                                "segoe-ui", "noto-sans-arabic", "ms-gothic", "noto-emoji"}));
  // Bold faces fall back only in the bold family.
  EXPECT_EQ(f.semibold, (std::vector<std::string>{"inter-semibold", "segoe-ui-bold", "ms-yahei-bold"}));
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

// Half-point sizes have fonts of their own: 11.5 is not drawn with the 11-point font.
TEST(Fonts, HalfPointSizesAreBakedAtTheirSize) {
  gui_test::GuiHarness harness;
  const struct {
    ui::Family family;
    float size;
  } cases[] = {{ui::Family::Proportional, 9.5f}, {ui::Family::Proportional, 10.5f}, {ui::Family::Proportional, 11.5f},
               {ui::Family::Proportional, 12.5f}, {ui::Family::Monospace, 10.5f},  {ui::Family::Semibold, 11.5f},
               {ui::Family::Italic, 11.5f}};
  for (const auto& c : cases) {
    const ImFont* font = ui::find_font(c.family, c.size);
    EXPECT_EQ(font->FontSize, c.size) << static_cast<int>(c.family) << " " << c.size;
    EXPECT_NE(font, ui::find_font(c.family, c.size - 0.5f)) << c.size;
  }
}

// A character beyond the built ranges is drawn once asked for: the next rebuild adds it at every
// size of every family, from the first face that has it; one that no face has, or that lies beyond
// the toolkit's 16-bit characters, is named as missing once the rebuild has looked for it.
TEST(Fonts, CharactersAreAddedToTheAtlasWhenFirstAsked) {
  gui_test::GuiHarness harness;
  ImFontAtlas& atlas = gui_test::shared_font_atlas();
  const std::string text = "\uC5B4 \u0E44 \u1000 \U0001F600";  // Hangul, Thai, Myanmar, an emoji
  constexpr char32_t kHangul = 0xC5B4, kThai = 0x0E44, kMyanmar = 0x1000, kEmoji = 0x1F600;
  ASSERT_EQ(ui::find_font(ui::Family::Proportional, 11.5f)->FindGlyphNoFallback(kHangul), nullptr)
      << "the test needs a character that was never asked for";
  ui::request_glyphs(text);
  EXPECT_TRUE(ui::font_atlas_outdated(atlas));
  // Before the rebuild only the character beyond U+FFFF is judged.
  EXPECT_EQ(ui::characters_without_face(text), (std::vector<char32_t>{kEmoji}));
  ASSERT_TRUE(ui::update_font_atlas(ImGui::GetIO()));
  EXPECT_FALSE(ui::font_atlas_outdated(atlas));
  EXPECT_FALSE(ui::update_font_atlas(ImGui::GetIO()));  // nothing new asked for
  for (const auto& [family, size] : {std::pair{ui::Family::Proportional, 11.5f}, {ui::Family::Proportional, 22.0f},
                                     {ui::Family::Monospace, 10.5f}, {ui::Family::Semibold, 13.0f},
                                     {ui::Family::Italic, 11.0f}}) {
    const ImFont* font = ui::find_font(family, size);
    const bool bold = family == ui::Family::Semibold;
    EXPECT_EQ(ui::glyph_face(font, kHangul), bold ? "ms-yahei-bold" : "ms-yahei") << size;
    EXPECT_EQ(ui::glyph_face(font, kThai), bold ? "noto-sans-thai-bold" : "noto-sans-thai") << size;
    EXPECT_EQ(ui::glyph_face(font, kMyanmar), "") << size;
    EXPECT_EQ(ui::glyph_face(font, 'a'), bold ? "inter-semibold" : family == ui::Family::Monospace ? "jetbrains-mono"
                                                     : family == ui::Family::Italic           ? "dejavu-sans-oblique"
                                                                                              : "inter");
  }
  EXPECT_EQ(ui::characters_without_face(text), (std::vector<char32_t>{kMyanmar, kEmoji}));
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
