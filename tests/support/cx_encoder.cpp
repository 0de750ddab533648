#include "support/cx_encoder.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace test_support {

CxWriter::CxWriter() : out_{0x04} {}

void CxWriter::bit(std::uint32_t b) {
  if (bit_ / 8 >= out_.size()) out_.push_back(0);
  out_[bit_ / 8] |= static_cast<std::uint8_t>((b & 1u) << (bit_ % 8));
  ++bit_;
}

void CxWriter::bits(std::uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) bit(value >> i);
}

void CxWriter::gamma(std::uint32_t value) {
  if (value < 1 || value > 1022) throw std::invalid_argument("gamma out of range");
  unsigned k = 0;
  while ((2u << (k + 1)) <= value + 1) ++k;  // 2^(k+1) <= value + 1 < 2^(k+2)
  for (unsigned i = 0; i < k; ++i) bit(0);
  bit(1);  // ends the run (after 8 zeros any bit would do)
  bits(value + 1 - (2u << k), k + 1);
}

void CxWriter::literal(std::uint8_t byte) {
  bit(0);
  bits(byte, 8);
}

void CxWriter::back_reference(std::uint32_t length, std::uint32_t distance) {
  bit(1);
  if (length == 2 && distance < 256) {
    bit(1);
  } else {
    bit(0);
    gamma(length - 2);
    if (distance < 256) {
      bit(1);
    } else {
      bit(0);
      gamma(distance / 256);
    }
  }
  bits(distance % 256, 8);
}

void CxWriter::end_marker() {
  bit(1);
  bit(0);
  gamma(256);  // length 258: beyond any back-reference
}

std::vector<std::uint8_t> cx_compress_chunk(std::span<const std::uint8_t> data) {
  constexpr std::size_t max_distance = 255 + 1022 * 256;
  constexpr std::size_t max_length = 257;
  CxWriter w;
  std::unordered_map<std::uint32_t, std::size_t> last;  // 3-byte prefix -> latest position
  const auto key = [&](std::size_t i) {
    return static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8) | (data[i + 2] << 16));
  };
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_length = 0, best_distance = 0;
    if (i + 3 <= data.size()) {
      if (auto it = last.find(key(i)); it != last.end() && i - it->second <= max_distance) {
        const std::size_t from = it->second;
        std::size_t n = 0;
        while (n < max_length && i + n < data.size() && data[from + n] == data[i + n]) ++n;
        best_length = n;
        best_distance = i - from;
      }
    }
    if (best_length >= 3) {
      w.back_reference(static_cast<std::uint32_t>(best_length), static_cast<std::uint32_t>(best_distance));
      for (std::size_t k = 0; k < best_length; ++k, ++i) {
        if (i + 3 <= data.size()) last[key(i)] = i;
      }
    } else {
      w.literal(data[i]);
      if (i + 3 <= data.size()) last[key(i)] = i;
      ++i;
    }
  }
  if (w.bit_count() % 8 != 0) w.end_marker();
  return w.finish();
}

std::vector<std::uint8_t> cx_compress_stream(std::span<const std::uint8_t> data, std::size_t chunk_bytes) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < data.size(); at += chunk_bytes) {
    const auto chunk = cx_compress_chunk(data.subspan(at, std::min(chunk_bytes, data.size() - at)));
    const auto k = static_cast<std::uint32_t>(chunk.size());
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(k >> (8 * b)));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace test_support
