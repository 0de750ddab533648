#pragma once
// Starting a program that lives on without the caller: the desktop's browser, or a newly installed
// copy of this program taking over from it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Starts `program` (an absolute path) with the argument vector and the caller's environment, in a
// session of its own, with standard input, output and error on the null device, and returns once
// it has started. It is reaped in the background when it ends; nothing waits for it.
base::Status<> start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Hands a URL to the desktop's default browser through /usr/bin/xdg-open, detached.
base::Status<> open_url_in_browser(std::string_view url);

}  // namespace platform
