#pragma once
// Per-user folders. The program keeps settings, custody logs, marks and case registers under the
// application data base, result caches under the local (cache) base, and scratch files in the
// temporary folder.

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace platform {

// $APPDATA when set and valid UTF-8, else $XDG_DATA_HOME, else ~/.local/share; none when none of
// them can be had.
std::optional<std::filesystem::path> find_app_data_base();
// The same, or the working folder "." when there is none.
std::filesystem::path app_data_base();

// $LOCALAPPDATA when set, else $XDG_CACHE_HOME, else ~/.cache; none when none of them can be had.
std::optional<std::filesystem::path> local_app_data_base();

// $TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();

// A new folder only this user can enter (mode 0700) in the temporary folder.
base::Result<std::filesystem::path> create_private_temp_dir(const char* name_prefix);

}  // namespace platform
