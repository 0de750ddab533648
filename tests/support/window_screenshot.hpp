#pragma once
// Screenshots of the real window in tests: the frame just rendered, read back from OpenGL and
// saved as PNG in build/screenshots.

#include <GL/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace test_support {

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom

  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

inline Screenshot capture(const std::filesystem::path& png) {
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  Screenshot shot{viewport[2], viewport[3], {}};
  std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(shot.width) * shot.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, shot.width, shot.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  shot.rgba.resize(bottom_up.size());
  const std::size_t row = static_cast<std::size_t>(shot.width) * 4;
  for (int y = 0; y < shot.height; ++y) {
    std::copy_n(&bottom_up[(shot.height - 1 - y) * row], row, &shot.rgba[y * row]);
  }
  stbi_write_png(png.c_str(), shot.width, shot.height, 4, shot.rgba.data(), static_cast<int>(row));
  return shot;
}

// build/screenshots, created when missing.
inline std::filesystem::path screenshot_dir() {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  std::filesystem::path dir = bin != nullptr ? std::filesystem::path(bin).parent_path() / "screenshots"
                                             : std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace test_support
