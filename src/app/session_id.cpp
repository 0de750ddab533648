#include "app/session_id.hpp"

#include <unistd.h>

#include <array>

#include "shared/format.hpp"

namespace app {

std::string make_session_id(std::chrono::system_clock::time_point now, std::uint32_t process_id) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The clock's nanosecond count is 64 bits wide, so the upper half of the 128-bit value is zero.
  const std::uint64_t nanos = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  std::array<std::uint8_t, 20> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(nanos >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<std::uint8_t>(process_id >> (8 * i));
  return shared::format_sha256_hex(shared::sha256(bytes)).substr(0, 12);
}

std::string new_session_id() {
  return make_session_id(std::chrono::system_clock::now(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace app
