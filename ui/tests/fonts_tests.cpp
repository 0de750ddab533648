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
// face of the proportional family, in running text; the monospace family does not hold them. A
// font holds an icon once drawing asked for it there, and only there.
TEST(Fonts, InstalledFamiliesHoldTheirGlyphs) {
  gui_test::GuiHarness harness;
  ui::install_fonts(*ImGui::GetIO().Fonts);  // nothing asked for yet
  const std::string open_file_icon = ui::icon_text(0xE236), warning = "\u26A0";
  for (float size : {12.0f, 16.0f, 20.0f, 30.0f}) {
    ImFont* icons = ui::find_font(ui::Family::Phosphor, size);
    EXPECT_EQ(icons->FontSize, size);
    ui::request_glyphs(open_file_icon, icons);
    EXPECT_NE(icons->FindGlyphNoFallback(0xE236), nullptr) << size;
    EXPECT_EQ(icons->FindGlyphNoFallback(0xE237), nullptr) << size << ": an icon nobody asked for";
  }
  ImFont* body = ui::find_font(ui::Family::Proportional, 12);
  EXPECT_EQ(body, ImGui::GetIO().Fonts->Fonts[0]);
  ui::request_glyphs(open_file_icon + warning, body);
  EXPECT_NE(body->FindGlyphNoFallback(0xE236), nullptr);
  EXPECT_FALSE(ui::glyph_face(body, 0x26A0).empty());  // the warning sign
  ImFont* mono = ui::find_font(ui::Family::Monospace, 12);
  ui::request_glyphs(open_file_icon, mono);
  EXPECT_EQ(mono->FindGlyphNoFallback(0xE236), nullptr);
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

// A character is made in the font that asks for it, from the first of its faces that has it, and
// in no other font; one that no face has, or that lies beyond the toolkit's 16-bit characters, is
// named as missing without being asked for.
TEST(Fonts, CharactersAreMadeInTheFontThatAsks) {
  gui_test::GuiHarness harness;
  ui::install_fonts(*ImGui::GetIO().Fonts);  // nothing asked for yet
  const std::string text = "\uC5B4 \u0E44 \u1000 \U0001F600";  // Hangul, Thai, Myanmar, an emoji
  constexpr char32_t kHangul = 0xC5B4, kThai = 0x0E44, kMyanmar = 0x1000, kEmoji = 0x1F600;
  EXPECT_EQ(ui::characters_without_face(text), (std::vector<char32_t>{kMyanmar, kEmoji}));
  const struct {
    ui::Family family;
    float size;
    std::string_view hangul_face, thai_face, latin_face;
  } cases[] = {
      {ui::Family::Proportional, 11.5f, "ms-yahei", "noto-sans-thai", "inter"},
      {ui::Family::Proportional, 22, "ms-yahei", "noto-sans-thai", "inter"},
      {ui::Family::Monospace, 10.5f, "ms-yahei", "noto-sans-thai", "jetbrains-mono"},
      {ui::Family::Semibold, 13, "ms-yahei-bold", "noto-sans-thai-bold", "inter-semibold"},
      {ui::Family::Italic, 11, "ms-yahei", "noto-sans-thai", "dejavu-sans-oblique"},
  };
  for (const auto& c : cases) {
    ImFont* font = ui::find_font(c.family, c.size);
    EXPECT_TRUE(ui::request_glyphs(text, font));
    EXPECT_FALSE(ui::request_glyphs(text, font)) << "made twice";
    EXPECT_EQ(ui::glyph_face(font, kHangul), c.hangul_face) << c.size;
    EXPECT_EQ(ui::glyph_face(font, kThai), c.thai_face) << c.size;
    EXPECT_EQ(ui::glyph_face(font, kMyanmar), "") << c.size;
    EXPECT_EQ(ui::glyph_face(font, 'a'), c.latin_face) << c.size;
  }
  // Fonts that did not ask have not made it.
  for (const auto& [family, size] : {std::pair{ui::Family::Proportional, 11.0f}, {ui::Family::Monospace, 11.0f},
                                     {ui::Family::Semibold, 11.0f}}) {
    EXPECT_EQ(ui::find_font(family, size)->FindGlyphNoFallback(kHangul), nullptr) << size;
  }
  EXPECT_FALSE(ui::font_atlas_outdated(*ImGui::GetIO().Fonts)) << "asked before drawing: no frame is due";
}

// Text entering the application is made before it is drawn, in every font that has drawn a script
// beyond the European ones, and in no other.
TEST(Fonts, TextEnteringTheApplicationIsMadeInTheFontsEvidenceShowsIn) {
  gui_test::GuiHarness harness;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ui::install_fonts(atlas);  // nothing drawn yet
  ImFont* body = ui::find_font(ui::Family::Proportional, 12);
  ImFont* mono = ui::find_font(ui::Family::Monospace, 11);
  ImFont* heading = ui::find_font(ui::Family::Semibold, 17);
  ui::prepare_text("\u05E2\u05D1");  // Hebrew, before any evidence was drawn: made in no font
  EXPECT_EQ(body->FindGlyphNoFallback(0x05E2), nullptr);
  ui::request_glyphs("\u0E44", mono);         // Thai drawn in the monospace font
  ui::request_glyphs("\u05D0", body);         // Hebrew in the body font
  ui::request_glyphs("\u2713 \u00E9", heading);  // a check mark and Latin: no evidence script
  ui::prepare_text("\u8FD9\u662F");  // Chinese
  for (const ImFont* font : {body, mono}) {
    EXPECT_NE(font->FindGlyphNoFallback(0x8FD9), nullptr) << font->FontSize;
    EXPECT_NE(font->FindGlyphNoFallback(0x662F), nullptr) << font->FontSize;
  }
  EXPECT_EQ(heading->FindGlyphNoFallback(0x8FD9), nullptr);
  EXPECT_EQ(ui::find_font(ui::Family::Proportional, 11)->FindGlyphNoFallback(0x8FD9), nullptr);
}

// A text the toolkit drew before its characters were made has them made after drawing, and the
// next frame is then due at once; between frames, typed and pasted characters are made in the
// font of the text box in use.
TEST(Fonts, TextDrawnBeforeAskingAndTypedTextAreMade) {
  gui_test::GuiHarness harness;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ImGuiIO& io = ImGui::GetIO();
  ImFont* box = ui::find_font(ui::Family::Proportional, 13);
  ui::request_glyphs_after_drawing("\u10D0", box);  // Georgian
  EXPECT_NE(box->FindGlyphNoFallback(0x10D0), nullptr);
  EXPECT_TRUE(ui::font_atlas_outdated(atlas));
  ui::set_text_edit_font(box);
  io.AddInputCharactersUTF8("\u306E");  // a typed kana
  static std::string clipboard = "\uD55C\uAD6D";
  io.GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
  io.KeyCtrl = true;
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = true;  // Ctrl+V goes down for the coming frame
  io.KeysDownDuration[io.KeyMap[ImGuiKey_V]] = -1;
  ui::update_font_atlas(io);
  EXPECT_FALSE(ui::font_atlas_outdated(atlas));
  for (ImWchar c : {0x306E, 0xD55C, 0xAD6D}) EXPECT_NE(box->FindGlyphNoFallback(c), nullptr) << c;
  EXPECT_EQ(ui::find_font(ui::Family::Proportional, 12)->FindGlyphNoFallback(0xD55C), nullptr);
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = false;
  io.KeyCtrl = false;
  io.InputQueueCharacters.resize(0);
}

// The texture grows as glyphs fill it; glyphs made before keep their pixels, also those a frame
// being drawn has already used, whose vertices follow the new height. Only the rows changed are
// handed to the renderer, all of them after a growth.
TEST(Fonts, GrowingTheTextureKeepsWhatWasDrawn) {
  gui_test::GuiHarness harness;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ui::install_fonts(atlas);
  EXPECT_TRUE(ui::take_font_texture_change(atlas).whole);
  ImFont* font = ui::find_font(ui::Family::Proportional, 20);
  ui::request_glyphs("\u4E00", font);
  const ui::FontTextureChange rows = ui::take_font_texture_change(atlas);
  EXPECT_FALSE(rows.whole);
  EXPECT_LT(rows.first_row, rows.end_row);
  EXPECT_EQ(ui::take_font_texture_change(atlas).end_row, 0) << "nothing new";

  const ImFontGlyph before = *font->FindGlyphNoFallback(0x4E00);
  const int height_before = atlas.TexHeight;
  float drawn_v = 0;
  harness.frame([&] {
    ImGui::Begin("w");
    ImGui::PushFont(font);
    ImGui::TextUnformatted("\u4E00");
    const ImDrawList& list = *ImGui::GetWindowDrawList();
    const int last = list.VtxBuffer.Size - 4;  // the glyph's quad
    // A thousand ideographs at a large size fill the texture while the frame is drawn.
    std::string many;
    for (char32_t c = 0x5000; c < 0x5000 + 1000; ++c) {
      many += ui::icon_text(c);
    }
    ui::request_glyphs(many, ui::find_font(ui::Family::Proportional, 22));
    drawn_v = list.VtxBuffer[last].uv.y;
    ImGui::PopFont();
    ImGui::End();
  });
  ASSERT_GT(atlas.TexHeight, height_before);
  const ImFontGlyph& after = *font->FindGlyphNoFallback(0x4E00);
  EXPECT_FLOAT_EQ(after.V0 * static_cast<float>(atlas.TexHeight), before.V0 * static_cast<float>(height_before));
  EXPECT_FLOAT_EQ(after.U0, before.U0);
  EXPECT_FLOAT_EQ(drawn_v * static_cast<float>(atlas.TexHeight), before.V0 * static_cast<float>(height_before));
  EXPECT_TRUE(ui::take_font_texture_change(atlas).whole);
  const ui::FontAtlasStatistics made = ui::font_atlas_statistics(atlas);
  EXPECT_GE(made.glyphs, 1000u);
  EXPECT_LE(made.used_height, made.texture_height);
}

TEST(Fonts, PlexSetReplacesTheProportionalFace) {
  auto advance_of_m = [] {
    ImFontAtlas atlas;
    ui::install_fonts(atlas);
    ui::request_glyphs("m", atlas.Fonts[0]);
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
