#pragma once
// UTC time texts. Every time the program writes is UTC.

#include <chrono>
#include <cstdint>
#include <string>

namespace shared {

using SystemTime = std::chrono::system_clock::time_point;

// "%Y-%m-%dT%H:%M:%S.mmmZ": exactly three fraction digits, truncated.
std::string format_utc_now();
std::string format_utc_millis(SystemTime when);

// "%Y-%m-%d" of a Unix time in UTC, or "?" outside the calendar's range.
std::string format_utc_date(std::int64_t unix_seconds);

// RFC 3339 for the JSON state files: "+00:00" offset and 0, 3, 6 or 9 fraction digits,
// the fewest that hold the time exactly.
std::string format_rfc3339_utc(SystemTime when);

// "%Y%m%dT%H%M%SZ", the stamp that ends default exhibit and export names.
std::string format_utc_stamp(SystemTime when);

}  // namespace shared
