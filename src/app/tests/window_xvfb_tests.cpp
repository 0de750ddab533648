// The real window under a virtual X server with software OpenGL: frames are drawn, screenshots
// saved as PNG in the build folder, and the window closes with the process in good order.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/desktop_window.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom

  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

Screenshot capture(const std::filesystem::path& png) {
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

std::filesystem::path screenshot_dir() {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  std::filesystem::path dir = bin != nullptr ? std::filesystem::path(bin).parent_path() / "screenshots"
                                             : std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Window, DrawsBothThemesAndClosesCleanly) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  Screenshot dark, light;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 5) {
      dark = capture(dir / "window-dark.png");
      // The light theme with the rail pinned open and both notices shown.
      app.toggle_theme();
      app.rail_pinned = true;
      app.warning_notice = "Open an NSF before searching.";
      app.info_notice = "Theme switched";
    }
    if (frame == 10) light = capture(dir / "window-light.png");
    return frame < 10;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);

  ASSERT_EQ(dark.width, 1280);
  ASSERT_EQ(dark.height, 800);
  ASSERT_EQ(light.width, 1280);
  // The central view's panel fill in each theme, and the rail's in the same colour.
  EXPECT_EQ(dark.at(900, 700), (std::array<int, 3>{0x0B, 0x0E, 0x14}));
  EXPECT_EQ(light.at(900, 700), (std::array<int, 3>{0xFA, 0xFB, 0xFA}));
  EXPECT_EQ(dark.at(26, 400), (std::array<int, 3>{0x0B, 0x0E, 0x14}));
  EXPECT_TRUE(std::filesystem::exists(dir / "window-dark.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "window-light.png"));
}

}  // namespace
