#pragma once
// The window's icon, drawn in code: a green magnifying glass over a dark rounded tile.

#include <cstdint>
#include <vector>

namespace ui {

inline constexpr int kWindowIconSize = 256;

// 256 x 256 pixels, RGBA with 8 bits per channel, rows top to bottom.
std::vector<std::uint8_t> draw_window_icon();

}  // namespace ui
