#pragma once
// The on-disk structures of an OLE compound file: the 512-byte header and the 128-byte directory
// entry, with their constants, decoded from and encoded to bytes. The reader and any writer of
// compound files share these.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace attachments::cfb {

inline constexpr std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kDirectoryEntrySize = 128;
inline constexpr std::size_t kHeaderDifatEntries = 109;

// Special sector numbers.
inline constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// A directory reference to no entry.
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

enum class ObjectType : std::uint8_t { Unallocated = 0, Storage = 1, Stream = 2, Root = 5 };
enum class Color : std::uint8_t { Red = 0, Black = 1 };

struct Header {
  std::uint16_t minor_version = 0x003E;
  std::uint16_t major_version = 3;     // 3: 512-byte sectors, 4: 4096-byte sectors
  std::uint16_t byte_order = 0xFFFE;
  std::uint16_t sector_shift = 9;
  std::uint16_t mini_sector_shift = 6;
  std::uint32_t directory_sectors = 0;  // 0 in version 3 files
  std::uint32_t fat_sectors = 0;
  std::uint32_t first_directory_sector = kEndOfChain;
  std::uint32_t transaction_signature = 0;
  std::uint32_t mini_stream_cutoff = 4096;
  std::uint32_t first_mini_fat_sector = kEndOfChain;
  std::uint32_t mini_fat_sectors = 0;
  std::uint32_t first_difat_sector = kEndOfChain;
  std::uint32_t difat_sectors = 0;
  std::array<std::uint32_t, kHeaderDifatEntries> difat{};  // kFreeSector where unused

  std::uint64_t sector_size() const { return std::uint64_t{1} << sector_shift; }
};

struct DirectoryEntry {
  std::array<std::uint8_t, 64> name{};  // UTF-16LE, with its terminating zero
  std::uint16_t name_length = 0;        // bytes, terminator included
  ObjectType type = ObjectType::Unallocated;
  Color color = Color::Black;
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t state_bits = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t modified_time = 0;
  std::uint32_t start_sector = kEndOfChain;
  std::uint64_t stream_size = 0;

  // The name as UTF-8; unpaired surrogates become U+FFFD. A stated length beyond the field is cut
  // to the field.
  std::string name_utf8() const;
  // Sets the name from UTF-8 text of at most 31 UTF-16 code units; longer names fail.
  base::Status<> set_name(std::string_view utf8);
};

// Decodes the header. Fails with "Invalid CFB file ({} bytes is too small)" below 512 bytes and
// "Invalid CFB file (wrong magic number)" without the signature; the versions, byte order and
// sector shifts are checked too.
base::Result<Header> decode_header(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kHeaderSize> encode_header(const Header& header);

DirectoryEntry decode_directory_entry(std::span<const std::uint8_t, kDirectoryEntrySize> bytes);
std::array<std::uint8_t, kDirectoryEntrySize> encode_directory_entry(const DirectoryEntry& entry);

// Sibling order inside a storage: shorter names first, then by upper-cased UTF-16 code units.
int compare_entry_names(const DirectoryEntry& a, const DirectoryEntry& b);

}  // namespace attachments::cfb
