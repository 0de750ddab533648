#pragma once
// The CRC that guards the PST header and every page and block: the reflected CRC-32 table of
// polynomial 0x04C11DB7, running from a caller-given value with no inversion at either end
// (so it differs from the zlib CRC-32, which inverts both).

#include <cstdint>
#include <span>

namespace pst {

std::uint32_t compute_pst_crc(std::uint32_t initial, std::span<const std::uint8_t> bytes);

}  // namespace pst
