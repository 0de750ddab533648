#pragma once
// Little-endian field reads for the format readers. Callers check that the field lies inside the
// bytes before reading it.

#include <cstdint>
#include <span>

namespace attachments {

inline std::uint16_t le16(std::span<const std::uint8_t> d, std::uint64_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> d, std::uint64_t at) {
  return static_cast<std::uint32_t>(le16(d, at)) | (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}
inline std::uint64_t le64(std::span<const std::uint8_t> d, std::uint64_t at) {
  return static_cast<std::uint64_t>(le32(d, at)) | (static_cast<std::uint64_t>(le32(d, at + 4)) << 32);
}

}  // namespace attachments
