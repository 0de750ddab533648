#include "pst/crc.hpp"

#include <array>

namespace pst {
namespace {

// tables[0] is the byte-at-a-time table; tables[t][i] advances tables[t-1][i] by one zero byte,
// which lets eight input bytes be folded in per step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_tables() {
  CrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables[0][i] = value;
  }
  for (std::size_t t = 1; t < 8; ++t) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[t - 1][i];
      tables[t][i] = tables[0][previous & 0xFFu] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr CrcTables kTables = make_tables();

std::uint32_t crc_byte(std::uint32_t value, std::uint8_t byte) {
  return kTables[0][(value ^ byte) & 0xFFu] ^ (value >> 8);
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint32_t compute_pst_crc(std::uint32_t initial, std::span<const std::uint8_t> bytes) {
  std::uint32_t value = initial;
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  // Single bytes up to a 4-byte aligned address, then eight bytes a step, then the tail.
  while (left > 0 && (reinterpret_cast<std::uintptr_t>(data) & 3u) != 0) {
    value = crc_byte(value, *data++);
    --left;
  }
  while (left >= 8) {
    const std::uint32_t low = load_le32(data) ^ value;
    const std::uint32_t high = load_le32(data + 4);
    value = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
            kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^ kTables[2][(high >> 8) & 0xFFu] ^
            kTables[1][(high >> 16) & 0xFFu] ^ kTables[0][high >> 24];
    data += 8;
    left -= 8;
  }
  while (left > 0) {
    value = crc_byte(value, *data++);
    --left;
  }
  return value;
}

}  // namespace pst
