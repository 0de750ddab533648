#include "ui/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

struct Rgb {
  double r, g, b;
};

// Blends a colour over the pixel with coverage k (0..1): straight alpha, results truncated.
void blend(std::uint8_t* px, Rgb color, double k) {
  auto mix = [k](double old, double now) {
    return static_cast<std::uint8_t>(std::clamp(old * (1 - k) + k * now, 0.0, 255.0));
  };
  px[0] = mix(px[0], color.r);
  px[1] = mix(px[1], color.g);
  px[2] = mix(px[2], color.b);
  px[3] = mix(px[3], 255);
}

// 1 inside `inner`, 0 beyond `outer`, linear between (edges one pixel apart).
double edge(double d, double inner, double outer) {
  if (d <= inner) return 1;
  if (d >= outer) return 0;
  return outer - d;
}

}  // namespace

std::vector<std::uint8_t> draw_window_icon() {
  constexpr Rgb kTile{10, 15, 21};
  constexpr Rgb kGreen{72, 159, 64};
  constexpr double kHandleStart = 159.1538, kHandleRun = 70.71001, kHandleLengthSquared = 9999.811;

  std::vector<std::uint8_t> image(kWindowIconSize * kWindowIconSize * 4, 0);
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      std::uint8_t* px = &image[(static_cast<std::size_t>(y) * kWindowIconSize + x) * 4];
      const double cx = x + 0.5, cy = y + 0.5;

      // Rounded tile: set, not blended.
      const double tx = cx - std::clamp(cx, 36.0, 220.0), ty = cy - std::clamp(cy, 36.0, 220.0);
      const double tile = edge(std::sqrt(tx * tx + ty * ty), 35.5, 36.5);
      if (tile > 0) {
        px[0] = static_cast<std::uint8_t>(kTile.r);
        px[1] = static_cast<std::uint8_t>(kTile.g);
        px[2] = static_cast<std::uint8_t>(kTile.b);
        px[3] = static_cast<std::uint8_t>(255 * tile);
      }

      // Ring around (104, 104).
      const double a = std::hypot(cx - 104, cy - 104);
      const double inner = a <= 59.5 ? 0 : (a >= 60.5 ? 1 : a - 59.5);
      const double ring = std::clamp(std::min(inner, edge(a, 77.5, 78.5)), 0.0, 1.0);
      if (ring > 0) blend(px, kGreen, ring);

      // Handle: distance to the segment from P0 along (run, run).
      const double s = std::clamp(
          ((cx - kHandleStart) * kHandleRun + (cy - kHandleStart) * kHandleRun) / kHandleLengthSquared, 0.0, 1.0);
      const double hx = kHandleStart + s * kHandleRun, hy = kHandleStart + s * kHandleRun;
      const double handle = edge(std::hypot(cx - hx, cy - hy), 13.5, 14.5);
      if (handle > 0) blend(px, kGreen, handle);
    }
  }
  return image;
}

}  // namespace ui
