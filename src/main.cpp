// tarnwick-rid-azorad: the examination tool's desktop program. It reads no command-line argument.

#include <cstdio>
#include <cstdlib>

#include "app/desktop_window.hpp"
#include "platform/file_dialogs.hpp"

int main() {
  const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_file_dialogs();
  const int status = app::run_desktop_window(*dialogs);
  // Worker threads are detached and never joined. Ending without static destructors means one
  // still running when the window closes cannot touch an object destroyed under it.
  std::fflush(nullptr);
  std::quick_exit(status);
}
