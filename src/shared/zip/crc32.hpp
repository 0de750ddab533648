#pragma once
// The CRC-32 that ZIP records carry for each member's uncompressed bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace shared::zip {

// CRC-32 of `bytes`, continued from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::byte> bytes, std::uint32_t crc = 0);

}  // namespace shared::zip
