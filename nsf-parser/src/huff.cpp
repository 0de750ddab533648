#include "nsf/huff.hpp"

#include "byte_reader.hpp"

namespace nsf {
namespace {

constexpr std::uint64_t min_tree_size = 4;
constexpr std::uint64_t max_tree_size = 1'024;
constexpr std::int16_t end_of_block = 256;

// Reads bits most significant first from a byte position on.
class BitReader {
 public:
  BitReader(Bytes data, std::uint64_t byte) : data_(data), byte_(byte) {}
  bool at_end() const { return byte_ >= data_.size(); }
  bool next() {
    const bool bit = ((data_[byte_] >> (7 - bit_)) & 1) != 0;
    if (++bit_ == 8) {
      bit_ = 0;
      ++byte_;
    }
    return bit;
  }
  // The first byte boundary after the last bit read.
  std::uint64_t next_byte() const { return bit_ == 0 ? byte_ : byte_ + 1; }

 private:
  Bytes data_;
  std::uint64_t byte_;
  unsigned bit_ = 0;
};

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
      const Bytes tree = data.subspan(block + 2, tree_size);
      const std::uint64_t entries = tree_size / 2;
      BitReader bits(data, block + 2 + tree_size);
      std::uint64_t node = 0;
      bool block_ended = false;
      while (out.size() < declared_size && !block_ended) {
        if (bits.at_end()) return fail(HuffmanError::RanShort{out.size()});
        const std::uint64_t index = 2 * node + (bits.next() ? 0 : 1);
        if (index >= entries) return fail(HuffmanError::BadTable{});
        const auto entry = static_cast<std::int16_t>(u16_at(tree, 2 * index));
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
      block = bits.next_byte();
    }
  }
  std::uint32_t sum = 0;
  for (const std::uint8_t b : out) sum += b;
  if (sum != checksum) return fail(HuffmanError::ChecksumMismatch{checksum, sum});
  return out;
}

}  // namespace nsf
