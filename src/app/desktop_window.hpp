#pragma once
// The program's one desktop window: GLFW with an OpenGL 3 context, the toolkit's GLFW and OpenGL
// backends, and the frame loop that calls App::update.

#include <functional>

#include "app/app.hpp"
#include "platform/file_dialogs.hpp"

namespace app {

struct WindowHooks {
  // Called after each frame is rendered and before it is shown, with the frame's number (from 0);
  // returning false closes the window.
  std::function<bool(App&, int frame)> after_frame;
};

// Opens the window (title, sizes and icon of the product), runs frames until it is closed and
// returns the process status: 0, or 1 when the window could not be created.
int run_desktop_window(platform::FileDialogs& dialogs, const WindowHooks& hooks = {});

}  // namespace app
