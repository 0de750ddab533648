#pragma once
// Files for carve tests and benchmarks: bytes (zeros or pseudo-random) with note records planted at
// chosen offsets, as the image builder writes a record of the newer layout.

#include <cstdint>
#include <vector>

#include "support/nsf_image.hpp"

namespace test_support {

struct PlantedNote {
  std::uint64_t offset = 0;
  PlannedNote note;
};

// A plain note record of `size` bytes with this note id (a document, valid times, no items).
inline PlannedNote plain_note(std::uint32_t note_id, std::uint32_t size = 128) {
  PlannedNote planned;
  planned.note_id = note_id;
  planned.record_size = size;
  planned.unid_seed = static_cast<std::uint8_t>(note_id);
  return planned;
}

// Writes each record over the bytes at its offset (cut at the end of the file).
inline void plant_notes(std::vector<std::uint8_t>& file, const std::vector<PlantedNote>& notes) {
  const NsfImage image(43);
  for (const PlantedNote& planted : notes) {
    const std::vector<std::uint8_t> record = image.note_record(planted.note);
    for (std::size_t i = 0; i < record.size() && planted.offset + i < file.size(); ++i) {
      file[planted.offset + i] = record[i];
    }
  }
}

// Pseudo-random bytes (a fixed xorshift sequence) without any 04 00 at an even offset.
inline std::vector<std::uint8_t> random_bytes_without_signatures(std::size_t size, std::uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
  }
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    if (out[i] == 0x04 && out[i + 1] == 0x00) out[i + 1] = 0x01;
  }
  return out;
}

}  // namespace test_support
