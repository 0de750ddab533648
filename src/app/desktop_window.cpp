#include "app/desktop_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dropped_files.hpp"
#include "ui/fonts.hpp"
#include "ui/window_icon.hpp"

namespace app {
namespace {

void report_glfw_error(int code, const char* description) {
  std::fprintf(stderr, "window system error %d: %s\n", code, description);
}

void receive_drop(GLFWwindow* window, int count, const char** paths) {
  static_cast<platform::DropInbox*>(glfwGetWindowUserPointer(window))->receive(count, paths);
}

// A decoded picture uploaded as an OpenGL texture, deleted with its last reference.
class GlTexture final : public attachments::Texture {
 public:
  explicit GlTexture(const attachments::DecodedImage& image) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  }
  ~GlTexture() override { glDeleteTextures(1, &id_); }
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;
  void* id() const override { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_)); }

 private:
  GLuint id_ = 0;
};

// Uploads the rows of the font atlas that glyphs were made in since the last upload, all of it when
// it grew: the texture holds each pixel of the atlas as white with the pixel as its alpha.
void upload_font_texture(ImFontAtlas& atlas) {
  const ui::FontTextureChange change = ui::take_font_texture_change(atlas);
  if (change.end_row <= change.first_row || atlas.TexID == nullptr) return;
  const int width = atlas.TexWidth, rows = change.end_row - change.first_row;
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * rows);
  const unsigned char* alpha = atlas.TexPixelsAlpha8 + static_cast<std::size_t>(change.first_row) * width;
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = IM_COL32(255, 255, 255, alpha[i]);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas.TexID)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (change.whole) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, atlas.TexHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, change.first_row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
}

}  // namespace

std::optional<double> input_wait(const App& app, bool font_atlas_outdated) {
  if (app.worker_repaint.immediate || font_atlas_outdated) return std::nullopt;
  double timeout = app.worker_repaint.within_100ms ? 0.1 : 0.25;
  if (const auto about = support::about_repaint_interval(app.about)) timeout = std::min(timeout, *about);
  return timeout;
}

int run_desktop_window(platform::FileDialogs& dialogs, const WindowHooks& hooks) {
  glfwSetErrorCallback(report_glfw_error);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // The application name identifies the window to the desktop (its X11 class).
  const std::string name(kProductName);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
  const std::string title(kWindowTitle);
  GLFWwindow* window = glfwCreateWindow(1280, 800, title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return 1;
  }
  glfwSetWindowSizeLimits(window, 900, 560, GLFW_DONT_CARE, GLFW_DONT_CARE);
  std::vector<std::uint8_t> icon_pixels = ui::draw_window_icon();
  const GLFWimage icon{ui::kWindowIconSize, ui::kWindowIconSize, icon_pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  platform::DropInbox dropped;
  glfwSetWindowUserPointer(window, &dropped);
  glfwSetDropCallback(window, receive_drop);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of a run is restored by the next one
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  {
    App app = App::create(dialogs);
    app.textures = [](std::string_view, const attachments::DecodedImage& image) {
      return std::make_shared<GlTexture>(image);
    };
    app.about.effects.wake = [] { glfwPostEmptyEvent(); };
    for (int frame = 0; !glfwWindowShouldClose(window); ++frame) {
      if (const std::optional<double> wait = input_wait(app, ui::font_atlas_outdated(*io.Fonts))) {
        glfwWaitEventsTimeout(*wait);
      } else {
        glfwPollEvents();
      }
      // Characters typed or pasted since the last frame are made before this one puts them in a box.
      ui::update_font_atlas(io);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      app.update(FrameInput{dropped.take()});
      ImGui::Render();
      // Glyphs made between frames and while drawing this one reach the texture before it is shown.
      upload_font_texture(*io.Fonts);
      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (hooks.after_frame && !hooks.after_frame(app, frame)) glfwSetWindowShouldClose(window, GLFW_TRUE);
      glfwSwapBuffers(window);
    }
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

}  // namespace app
