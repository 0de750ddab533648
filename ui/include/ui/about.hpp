#pragma once
// The About window and the product mark it shares with the top panel.

#include <string_view>

#include "shared/settings.hpp"
#include "ui/palette.hpp"

namespace ui {

struct AboutState {
  shared::Settings settings;  // as read at start
  bool open = false;
};

// One row: the product icon at `icon_size` in the accent colour, then "TARNWICK" in the accent
// colour and " ZARUVEROV" in the text colour at `text_size`.
void draw_product_mark(const Palette& palette, float icon_size, float text_size);

// Draws the About window while `state.open` is set; clears it when the examiner closes the window.
void draw_about_window(AboutState& state, const Palette& palette, std::string_view product_name,
                       std::string_view product_id, std::string_view version);

}  // namespace ui
