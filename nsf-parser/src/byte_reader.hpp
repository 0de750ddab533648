#pragma once
// Little-endian reads over the file bytes. `fits` is the one bounds check every stated offset and
// length goes through; it is written so that no addition can wrap.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace nsf::detail {

using Bytes = std::span<const std::uint8_t>;

inline bool fits(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Unchecked reads: the caller has checked `fits` for the whole structure.
inline std::uint16_t u16_at(Bytes bytes, std::uint64_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::uint32_t u32_at(Bytes bytes, std::uint64_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}
template <std::size_t N>
std::array<std::uint8_t, N> array_at(Bytes bytes, std::uint64_t offset) {
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes.data() + offset, N);
  return out;
}

// Checked reads: none when the value does not lie wholly inside `bytes`.
inline std::optional<std::uint16_t> read_u16(Bytes bytes, std::uint64_t offset) {
  if (!fits(bytes, offset, 2)) return std::nullopt;
  return u16_at(bytes, offset);
}
inline std::optional<std::uint32_t> read_u32(Bytes bytes, std::uint64_t offset) {
  if (!fits(bytes, offset, 4)) return std::nullopt;
  return u32_at(bytes, offset);
}

inline bool has_signature(Bytes bytes, std::uint64_t offset, std::uint8_t b0, std::uint8_t b1) {
  return fits(bytes, offset, 2) && bytes[offset] == b0 && bytes[offset + 1] == b1;
}

// Positions stated in 256-byte units, as byte offsets (never wraps: a u32 times 256 fits in 64 bits).
inline std::uint64_t units_to_bytes(std::uint32_t units) { return std::uint64_t{units} * 256; }

}  // namespace nsf::detail
