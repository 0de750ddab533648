#pragma once
// Allocation metadata: the superblock copies (newer layouts), the bucket descriptor block in its
// legacy and compressed forms with the database's item-name table, and the CX decompressor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nsf/database.hpp"
#include "nsf/error.hpp"

namespace nsf {

// Header words of a superblock copy that are carried only for display, named by their offset.
struct SuperblockDisplayWords {
  std::uint32_t u32_at_18 = 0, u32_at_22 = 0, u32_at_30 = 0, u32_at_34 = 0, u32_at_38 = 0, u32_at_42 = 0,
                u32_at_46 = 0, u32_at_50 = 0, u32_at_54 = 0, u32_at_60 = 0, u32_at_74 = 0, u32_at_78 = 0,
                u32_at_88 = 0;
  std::uint16_t u16_at_58 = 0, u16_at_68 = 0, u16_at_82 = 0, u16_at_86 = 0;
};

struct Superblock {
  std::uint8_t slot = 0;                          // 0 to 3, the header slot it was found through
  std::uint32_t second_ordering_key = 0;          // u32 at 2
  std::uint32_t sequence_word = 0;                // u32 at 6; low 24 bits are the first ordering key
  std::uint32_t uncompressed_body_size = 0;       // u32 at 10
  std::uint32_t page_entries_in_body = 0;         // u32 at 14
  std::uint32_t rrv_bucket_size = 0;              // u32 at 26; 0 means the header's size applies
  std::uint32_t structure_size = 0;               // u32 at 64: header, compressed body and trailer
  std::uint32_t outside_page_count_plus_one = 0;  // u32 at 70
  SuperblockDisplayWords display_words;
};

// The decompressed body of a superblock copy, with the copy it came from.
struct SuperblockBody {
  Superblock source;
  std::vector<std::uint8_t> bytes;
  // Newer copies whose bodies could not be read, newest first, before `source` was used.
  std::vector<std::pair<std::uint8_t, NsfError>> unreadable_newer_copies;
};

struct BucketDescriptor {
  std::uint64_t position = 0;  // byte offset of the bucket
  std::uint32_t second_word = 0;
  bool flag = false;  // bit 0 of the stored position word
  bool operator==(const BucketDescriptor&) const = default;
};

// The buckets of the file and its item-name table (index = item-name id).
struct BucketDescriptorBlock {
  std::vector<BucketDescriptor> descriptors;
  std::vector<std::string> names;  // UTF-8, invalid sequences replaced
  std::vector<std::uint8_t> value_classes;
  std::vector<std::uint8_t> value_subtypes;
  std::uint32_t sequence = 0;  // 0 for the legacy block
};

// Used copies in slot order. `TooShort` (required 644) for a file too short to hold the slots; a used
// slot whose copy lacks the 0E 00 signature is left out.
NsfResult<std::vector<Superblock>> list_superblock_copies(const Database& db);
// The newest copy (highest first key, then second key, then slot), or none.
NsfResult<std::optional<Superblock>> select_newest_superblock(const Database& db);
// The decompressed body of the newest copy whose body reads; when none reads, the newest copy's error.
NsfResult<std::optional<SuperblockBody>> read_superblock_body(const Database& db);

// The block of the file's layout. Fails only for a newer-layout file too short for the slot table;
// an absent or unreadable block is none.
NsfResult<std::optional<BucketDescriptorBlock>> read_bucket_descriptor_block(const Database& db);
// One block at a byte offset. `size` is the header's block size (legacy) or the slot's size (compressed).
NsfResult<BucketDescriptorBlock> read_legacy_bdb(Bytes bytes, std::uint64_t position, std::uint32_t size);
NsfResult<BucketDescriptorBlock> read_compressed_bdb(Bytes bytes, std::uint64_t position, std::uint32_t size);

// A CX stream: length-prefixed chunks until `declared_size` bytes, a zero length or the input ends.
// The output may be shorter than declared.
NsfResult<std::vector<std::uint8_t>> decompress_cx_stream(Bytes input, std::uint32_t declared_size);
// One CX chunk producing at most `limit` bytes.
NsfResult<std::vector<std::uint8_t>> decompress_cx_chunk(Bytes input, std::uint64_t limit);

}  // namespace nsf
