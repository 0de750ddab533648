#pragma once
// A CX encoder for synthetic fixtures: a token-level writer for hand-made streams (exact bits, chosen
// back-references, truncations) and a greedy compressor for whole bodies.

#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Writes CX tokens bit by bit: method 4 in the low 3 bits of the first byte, then the tokens from bit
// 3 on, least significant bit first.
class CxWriter {
 public:
  CxWriter();
  void literal(std::uint8_t byte);
  // A back-reference of 2 to 257 bytes from 1 to 261,887 bytes back (2 bytes only below 256 back).
  void back_reference(std::uint32_t length, std::uint32_t distance);
  void end_marker();
  void bits(std::uint32_t value, unsigned count);  // raw bits, for malformed streams
  std::uint64_t bit_count() const { return bit_; }
  // The chunk bytes; unused bits of the last byte are 0.
  std::vector<std::uint8_t> finish() const { return out_; }

 private:
  void bit(std::uint32_t b);
  void gamma(std::uint32_t value);
  std::vector<std::uint8_t> out_;
  std::uint64_t bit_ = 3;
};

// One chunk holding all of `data`, ended by an end marker unless it ends on a byte boundary.
std::vector<std::uint8_t> cx_compress_chunk(std::span<const std::uint8_t> data);
// A stream of length-prefixed chunks of at most `chunk_bytes` output bytes each.
std::vector<std::uint8_t> cx_compress_stream(std::span<const std::uint8_t> data, std::size_t chunk_bytes = 16384);

}  // namespace test_support
