#pragma once
// The fixed text forms the program writes everywhere: digests, CSV fields, byte sizes, note classes,
// note times.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class FileBytes;
}

namespace shared {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (a whole evidence file, a stream).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();

 private:
  void* ctx_;
};

// The SHA-256 of a whole evidence file, read from the file in small pieces into one buffer (cheaper
// than touching every page of a fresh mapping). Where the file can no longer be read whole because it
// changed, the bytes held are hashed instead; the evidence is then marked changed.
Sha256Digest sha256(const platform::FileBytes& file);

// 64 lower-case hex digits in byte order.
std::string format_sha256_hex(const Sha256Digest& digest);

// Each byte as two lower-case (or upper-case) hex digits, in order.
std::string format_hex_lower(std::span<const std::uint8_t> bytes);
std::string format_hex_upper(std::span<const std::uint8_t> bytes);

// True when `text` is exactly 64 characters, each 0-9, a-f or A-F.
bool is_sha256_hex(std::string_view text);

// A field that holds a comma, a double quote or a line feed is quoted with inner quotes doubled;
// any other field (a lone carriage return included) is written unchanged.
std::string escape_csv_field(std::string_view field);

// "{} B" below 1024, then KB and MB with one decimal and GB with two, in steps of 1024.
std::string format_byte_size(std::uint64_t bytes);

// The label of a note class with exactly one of bits 0-12 set, else "Special".
std::string_view note_class_name(std::uint16_t note_class);

// A note header's TIMEDATE (8 bytes as stored) for display: the decoded time, its 16 upper-case hex
// digits when it does not decode, "(not in record)" when the header holds none.
std::string format_optional_timedate(const std::optional<std::array<std::uint8_t, 8>>& timedate);

}  // namespace shared
