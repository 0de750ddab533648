#pragma once
// diagnostics.log in the application data folder: the program's one log file, one line per event
// of the network features. Lines are appended and never truncated or rotated.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// "[{seconds}] {message}\n": whole seconds since 1970 (0 before it), the message as valid UTF-8
// with every carriage return and line feed inside it turned into a blank, so a line stays a line.
std::string format_diagnostics_line(std::int64_t unix_seconds, std::string_view message);

// resolve_app_data_dir()/diagnostics.log.
std::filesystem::path diagnostics_log_path();

// Appends one line stamped with the current time, in a single write on an append-only descriptor,
// so lines from several threads or processes never interleave. Failures are silent.
void append_diagnostics_log(std::string_view message);

}  // namespace support
