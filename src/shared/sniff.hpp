#pragma once
// The kind of a byte string from its leading signature, whatever name it was stored under.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shared {

// One of "png", "jpg", "gif", "bmp", "tif", "pdf", "zip", "ole2", "exe", "elf", "rtf", "rar", "7z",
// "gz", or none. Only the first eight bytes are looked at.
std::optional<std::string_view> sniff_content_kind(std::span<const std::uint8_t> data);

}  // namespace shared
