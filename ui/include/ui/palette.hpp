#pragma once
// The colours and sizes every panel is drawn with. A palette is built each frame from the theme,
// so a theme change shows in the next frame everywhere at once.

#include <cstdint>

namespace ui {

enum class Theme { Dark, Light };

// 8-bit sRGB with straight (not premultiplied) alpha, the form the toolkit blends with.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Palette {
  Color background;      // panel fill
  Color surface;
  Color raised_surface;  // windows, hover
  Color border;
  Color strong_border;
  Color text;
  Color secondary_text;
  Color muted_text;
  Color accent;
  Color accent_hover;
  Color accent_soft;     // the accent, translucent
  Color danger;
  Color warning;
  Color success;
  Color information;

  // Sizes in points, the same in both themes.
  float text_caption = 11, text_body = 12, text_button = 13, text_section = 15, text_heading = 17,
        text_title = 22;
  float space_2 = 2, space_4 = 4, space_8 = 8, space_12 = 12, space_16 = 16, space_24 = 24,
        space_32 = 32;
  float radius_small = 3, radius_medium = 6, radius_large = 6;
};

Palette make_palette(Theme theme);

}  // namespace ui
