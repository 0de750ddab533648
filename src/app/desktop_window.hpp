#pragma once
// The program's one desktop window: GLFW with an OpenGL 3 context, the toolkit's GLFW and OpenGL
// backends, and the frame loop that calls App::update.

#include <functional>
#include <optional>

#include "app/app.hpp"
#include "platform/file_dialogs.hpp"

namespace app {

struct WindowHooks {
  // Called after each frame is rendered and before it is shown, with the frame's number (from 0);
  // returning false closes the window.
  std::function<bool(App&, int frame)> after_frame;
};

// How long the frame loop waits for input before it draws the next frame, in seconds; none when the
// next frame is due at once: the last frame took in worker messages, or it asked for characters the
// font atlas was not built with, which it drew as the replacement mark. Idle frames wait a quarter
// of a second, so that hover and tooltips stay current; a running job is polled every 100 ms, and
// the About window is drawn every 120 ms while it waits for a check or a send.
std::optional<double> input_wait(const App& app, bool font_atlas_outdated);

// Opens the window (title, sizes and icon of the product), runs frames until it is closed and
// returns the process status: 0, or 1 when the window could not be created.
int run_desktop_window(platform::FileDialogs& dialogs, const WindowHooks& hooks = {});

}  // namespace app
