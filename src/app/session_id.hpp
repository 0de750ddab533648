#pragma once
// The session id: one per run, it names the run in every custody entry.

#include <chrono>
#include <cstdint>
#include <string>

namespace app {

// The first 12 of the 64 lower-case hex digits of SHA-256 over 20 bytes: the time since
// 1970-01-01 in nanoseconds as a 128-bit little-endian integer (0 for a time before 1970),
// then the process id as a 32-bit little-endian integer.
std::string make_session_id(std::chrono::system_clock::time_point now, std::uint32_t process_id);

// The session id of this process at this moment.
std::string new_session_id();

}  // namespace app
