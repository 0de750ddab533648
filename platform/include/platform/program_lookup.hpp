#pragma once
// Finding and starting the system's own programs: a name looked up in the absolute folders of
// PATH, the running program's own file, and handing a file or folder to the desktop's default
// application without waiting for it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// The first executable regular file named `name` in the absolute entries of PATH, in order.
// Relative and empty entries are skipped, so the working folder is never searched; a name that
// holds a "/" is never looked up.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// The running program's file: /proc/self/exe with every link resolved.
base::Result<std::filesystem::path> running_program_path();

// Opens `target` with the desktop's default application ("xdg-open" from PATH), detached: the
// call returns once the program has started, and the program is reaped when it ends. Fails when
// xdg-open is not on PATH or cannot be started.
base::Status<> open_with_desktop(const std::filesystem::path& target);

}  // namespace platform
