#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "pst/crc.hpp"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The plain byte-at-a-time definition, to hold the eight-bytes-a-step form against.
std::uint32_t reference_crc(std::uint32_t value, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    value ^= byte;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  }
  return value;
}

TEST(PstCrc, KnownVectors) {
  struct Case {
    std::string_view input;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0x2DFD2D88u},  // the zlib CRC-32 of the same bytes, with its two inversions, is 0xCBF43926
      {"a", reference_crc(0, bytes_of("a"))},
  };
  for (const auto& c : cases) EXPECT_EQ(pst::compute_pst_crc(0, bytes_of(c.input)), c.crc) << c.input;
}

TEST(PstCrc, EveryAlignmentAndLengthMatchesTheByteLoop) {
  std::vector<std::uint8_t> data(4096 + 16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t start = 0; start < 8; ++start) {
    for (const std::size_t length : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 496u, 516u, 4096u}) {
      const std::span<const std::uint8_t> slice(data.data() + start, length);
      EXPECT_EQ(pst::compute_pst_crc(0, slice), reference_crc(0, slice)) << start << "+" << length;
      EXPECT_EQ(pst::compute_pst_crc(0x12345678u, slice), reference_crc(0x12345678u, slice)) << start << "+" << length;
    }
  }
}

}  // namespace
