#pragma once
// A Huffman encoder for attachment-object fixtures: the checksum word, then blocks that each carry
// their own code tree, coded most significant bit first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Compresses `data` in blocks of `block_size` input bytes. Every block ends with the end symbol except,
// when `end_last_block` is false, the last one (the decoder stops when it has the declared size).
std::vector<std::uint8_t> huffman_compress(std::span<const std::uint8_t> data, std::size_t block_size = 65'536,
                                           bool end_last_block = true);

}  // namespace test_support
