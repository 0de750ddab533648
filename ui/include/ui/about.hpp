#pragma once
// The About window and the product mark it shares with the top panel. Its state and what its
// buttons do live in support/about_model; this file draws.

#include <string_view>

#include "support/about_model.hpp"
#include "ui/palette.hpp"

namespace ui {

using AboutState = support::AboutState;

// One row: the product icon at `icon_size` in the accent colour, then "TARNWICK" in the accent
// colour and " ZARUVEROV" in the text colour at `text_size`.
void draw_product_mark(const Palette& palette, float icon_size, float text_size);

// A rounded button: the label at 12 points in the accent colour on the surface fill, a 1-point
// border stroke, corner radius 14, at least 118 x 28. True when clicked.
bool add_pill_button(const Palette& palette, std::string_view text);

// A filled button: the label at 12 points in black on the accent fill, corner radius 3, at least
// 120 x 28. True when clicked.
bool add_primary_button(const Palette& palette, std::string_view text, bool enabled = true,
                        const char* hover_text = nullptr);

// Draws the About window while `state.open` is set: takes the jobs' answers first, then draws the
// header, the UPDATES, DISPLAY TIMEZONE and FEATURE REQUESTS sections and the Close button. Clears `open` when the
// examiner closes the window. A Started install ends the process before anything is drawn.
void draw_about_window(AboutState& state, const Palette& palette, std::string_view product_name,
                       std::string_view product_id, std::string_view version);

}  // namespace ui
