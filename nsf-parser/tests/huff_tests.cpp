// The Huffman decoder of attachment objects, against the fixture encoder and hand-made streams.

#include <gtest/gtest.h>

#include <vector>

#include "nsf/huff.hpp"
#include "support/huffman_encoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sample(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>("attachment bytes "[i % 17] + i / 977);
  return out;
}

TEST(DecodeHuffmanObject, RoundTripsOneAndManyBlocks) {
  for (const std::size_t block : {std::size_t{65'536}, std::size_t{100}}) {
    const Bytes data = sample(5'000);
    auto decoded = nsf::decode_huffman_object(test_support::huffman_compress(data, block), 5'000);
    ASSERT_TRUE(decoded.ok()) << block;
    EXPECT_EQ(*decoded, data);
  }
  // The declared size is reached inside a block that carries no end symbol.
  const Bytes data = sample(300);
  auto decoded = nsf::decode_huffman_object(test_support::huffman_compress(data, 65'536, false), 300);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, data);
}

TEST(DecodeHuffmanObject, ReportsEachFault) {
  using E = nsf::HuffmanError;
  const Bytes good = test_support::huffman_compress(sample(64));
  Bytes wrong_sum = good;
  wrong_sum[0] ^= 1;
  struct Case {
    const char* what;
    Bytes data;
    std::uint32_t declared;
    E expected;
  } cases[] = {
      {"three bytes", {1, 2, 3}, 1, E{E::NoChecksum{}}},
      {"five bytes", {0, 0, 0, 0, 4}, 1, E{E::RanShort{0}}},
      {"tree size 6", {0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}, 1, E{E::BadTable{}}},
      {"tree size 1028", {0, 0, 0, 0, 0x04, 0x04, 0, 0}, 1, E{E::BadTable{}}},
      {"tree past the data", {0, 0, 0, 0, 8, 0, 0, 0}, 1, E{E::BadTable{}}},
      // Root: entry 0 is 'A' (bit 1), entry 1 ends the block (bit 0).
      {"no block after an end", {0x82, 0, 0, 0, 4, 0, 'A', 0, 0, 1, 0xC0}, 9, E{E::RanShort{2}}},
      {"bits run out", {0x04, 0x02, 0, 0, 4, 0, 'A', 0, 0, 1, 0xFF}, 9, E{E::RanShort{8}}},
      {"entry above 256", {0, 0, 0, 0, 4, 0, 0x01, 0x02, 0, 1, 0x80}, 1, E{E::BadTable{}}},
      {"checksum", wrong_sum, 64, E{E::ChecksumMismatch{static_cast<std::uint32_t>(good[0] ^ 1) |
                                                          (std::uint32_t{good[1]} << 8) | (std::uint32_t{good[2]} << 16) |
                                                          (std::uint32_t{good[3]} << 24),
                                                      static_cast<std::uint32_t>(good[0]) | (std::uint32_t{good[1]} << 8) |
                                                          (std::uint32_t{good[2]} << 16) | (std::uint32_t{good[3]} << 24)}}},
      {"declared 0, checksum 7", {7, 0, 0, 0}, 0, E{E::ChecksumMismatch{7, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = nsf::decode_huffman_object(c.data, c.declared);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  auto empty = nsf::decode_huffman_object(Bytes{0, 0, 0, 0}, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
