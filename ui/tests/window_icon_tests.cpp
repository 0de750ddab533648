#include <gtest/gtest.h>

#include <array>

#include "ui/window_icon.hpp"

namespace {

std::array<int, 4> pixel(const std::vector<std::uint8_t>& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * ui::kWindowIconSize + x) * 4;
  return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

TEST(WindowIcon, ShapesLieWhereDrawn) {
  const std::vector<std::uint8_t> image = ui::draw_window_icon();
  ASSERT_EQ(image.size(), 256u * 256u * 4u);
  struct Case {
    int x, y;
    std::array<int, 4> rgba;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 0, 0}},            // corner outside the rounded tile
      {255, 255, {0, 0, 0, 0}},
      {128, 20, {10, 15, 21, 255}},    // the tile, opaque
      {10, 10, {10, 15, 21, 111}},     // the tile's corner arc crosses this pixel: partial alpha
      {104, 104, {10, 15, 21, 255}},   // the ring's centre shows the tile, not the ring
      {104, 35, {72, 159, 64, 255}},   // on the ring (distance 68.5 from its centre)
      {194, 194, {72, 159, 64, 255}},  // on the handle
  };
  for (const Case& c : cases) EXPECT_EQ(pixel(image, c.x, c.y), c.rgba) << c.x << "," << c.y;
}

}  // namespace
