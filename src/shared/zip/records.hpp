#pragma once
// Fixed parts of the ZIP records, shared by the reader and the writer: signatures, sizes,
// the markers that send a field to the ZIP64 extra field, and little-endian access.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace shared::zip::records {

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::uint32_t data_descriptor_signature = 0x08074B50;

constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t max_comment_size = 0xFFFF;

// A 32-bit size or offset with this value (a 16-bit count or disk with 0xFFFF) is held in ZIP64 records.
constexpr std::uint32_t zip64_marker32 = 0xFFFFFFFF;
constexpr std::uint16_t zip64_marker16 = 0xFFFF;

constexpr std::uint16_t extra_zip64 = 0x0001;
constexpr std::uint16_t extra_unicode_path = 0x7075;

constexpr std::uint16_t flag_encrypted = 1u << 0;
constexpr std::uint16_t flag_lzma_end_marker = 1u << 1;
constexpr std::uint16_t flag_data_descriptor = 1u << 3;
constexpr std::uint16_t flag_strong_encryption = 1u << 6;
constexpr std::uint16_t flag_utf8 = 1u << 11;

inline std::uint16_t load16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}
inline std::uint32_t load32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(load16(b, at)) | static_cast<std::uint32_t>(load16(b, at + 2)) << 16;
}
inline std::uint64_t load64(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint64_t>(load32(b, at)) | static_cast<std::uint64_t>(load32(b, at + 4)) << 32;
}

inline void store16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void store32(std::string& out, std::uint32_t v) {
  store16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  store16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace shared::zip::records
