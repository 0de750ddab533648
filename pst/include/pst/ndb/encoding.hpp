#pragma once
// The permutative encoding of data blocks (bCryptMethod 1): every stored byte is the image of the
// plain byte under a fixed substitution table; decoding applies its inverse.

#include <cstdint>
#include <span>

namespace pst {

void encode_permute(std::span<std::uint8_t> bytes);
void decode_permute(std::span<std::uint8_t> bytes);

}  // namespace pst
