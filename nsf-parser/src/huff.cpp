#include "nsf/huff.hpp"

#include "byte_reader.hpp"

namespace nsf {
namespace {

constexpr std::uint64_t min_tree_size = 4;
constexpr std::uint64_t max_tree_size = 1'024;
constexpr std::int16_t end_of_block = 256;

}  // namespace

base::Result<std::vector<std::uint8_t>, HuffmanError> decode_huffman_object(Bytes data, std::uint32_t declared_size) {
  using detail::u16_at;
  const auto fail = [](auto error) { return base::fail(HuffmanError{error}); };
  if (data.size() < 4) return fail(HuffmanError::NoChecksum{});
  const std::uint32_t checksum = detail::u32_at(data, 0);
  std::vector<std::uint8_t> out;
  if (declared_size != 0) {
    if (data.size() < 6) return fail(HuffmanError::RanShort{0});
    std::uint64_t block = 4;
    while (out.size() < declared_size) {
      if (!detail::fits(data, block, 2)) return fail(HuffmanError::RanShort{out.size()});
      const std::uint64_t tree_size = u16_at(data, block);
      if (tree_size % 4 != 0 || tree_size < min_tree_size || tree_size > max_tree_size ||
          !detail::fits(data, block + 2, tree_size)) {
        return fail(HuffmanError::BadTable{});
      }
      // The tree as signed entries, decoded once per block.
      std::vector<std::int16_t> tree(tree_size / 2);
      for (std::size_t e = 0; e < tree.size(); ++e) tree[e] = static_cast<std::int16_t>(u16_at(data, block + 2 + 2 * e));
      // Bits most significant first, from the byte after the tree.
      std::uint64_t byte_at = block + 2 + tree_size;
      unsigned bit = 0;
      std::uint64_t node = 0;
      bool block_ended = false;
      while (out.size() < declared_size && !block_ended) {
        if (byte_at >= data.size()) return fail(HuffmanError::RanShort{out.size()});
        const std::uint8_t current = data[byte_at];
        for (; bit < 8 && out.size() < declared_size && !block_ended; ++bit) {
          const std::uint64_t index = 2 * node + (((current >> (7 - bit)) & 1) != 0 ? 0 : 1);
          if (index >= tree.size()) return fail(HuffmanError::BadTable{});
          const std::int16_t entry = tree[index];
          if (entry > end_of_block) return fail(HuffmanError::BadTable{});
          if (entry < 0) {
            node = static_cast<std::uint64_t>(-static_cast<std::int32_t>(entry));
          } else if (entry == end_of_block) {
            block_ended = true;
          } else {
            out.push_back(static_cast<std::uint8_t>(entry));
            node = 0;
          }
        }
        if (bit == 8) {
          bit = 0;
          ++byte_at;
        }
      }
      // The next block starts at the first byte boundary after the last bit read.
      block = bit == 0 ? byte_at : byte_at + 1;
    }
  }
  std::uint32_t sum = 0;
  for (const std::uint8_t b : out) sum += b;
  if (sum != checksum) return fail(HuffmanError::ChecksumMismatch{checksum, sum});
  return out;
}

}  // namespace nsf
