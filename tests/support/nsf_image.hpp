#pragma once
// Synthetic Notes database images for tests, fuzz seeds and benchmarks, written from the byte
// layouts the reader decodes: file and database header, note records, legacy RRV buckets and bucket
// descriptor block (ODS 40 and below), and for newer files superblock copies, compressed bucket
// descriptor blocks, RRV buckets with direct and summary entries, and summary buckets.
//
// Placement is explicit: every add_* call appends its structure (aligned to 256 bytes) and returns
// its byte offset, so a test can point entries, slots and descriptors wherever it needs to.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One item of a note: its descriptor and value. Summary items (flag 0x04) are stored inline after the
// descriptor table; the others go to the non-summary area (ODS 40 and below) or object (above).
struct ItemSpec {
  std::uint16_t name_id = 0;
  std::uint16_t flags = 0x0004;
  std::vector<std::uint8_t> value;
  // The stated value length when it differs from the bytes stored (for values that run past the end).
  std::optional<std::uint16_t> stated_length;
  // Where the value is stored: where its flags put it, or, whatever the flags say, inline after the
  // descriptor table, or in a non-summary area kept inside the record after the inline values (the
  // note's non-summary position and size then name that area's stretch of the record), or with the
  // values without the summary flag (the non-summary object, or the legacy area).
  enum class Stored : std::uint8_t { ByFlags, Inline, InRecordArea, WithNonSummary };
  Stored stored = Stored::ByFlags;
};

struct PlannedNote {
  std::uint32_t note_id = 0;
  std::uint16_t note_class = 1;
  std::uint16_t status_flags = 0;
  std::uint16_t item_count = 0;
  // Bytes of the record: 0 means the full header of the layout plus `extra_bytes`.
  std::uint32_t record_size = 0;
  std::uint32_t extra_bytes = 0;
  std::uint8_t unid_seed = 0;  // the UNID's bytes are seed, seed + 1, ...
  // When not empty the item count is their number and the record holds their table and summary values.
  std::vector<ItemSpec> items;
  // The item count the header states when it is not the number of items; every descriptor then
  // carries the note's sequence byte (1) in its last byte, as real files write it.
  std::optional<std::uint16_t> stated_item_count;
};

// An object record reached through an RRV entry: 07 00 form, or 1B 00 with a digest text.
struct PlannedObject {
  std::uint32_t rrv_id = 0;
  std::vector<std::uint8_t> data;
  std::optional<std::string> digest;  // exactly 40 characters as stored
};

struct ItemName {
  std::string name;
  std::uint8_t value_class = 5;  // text
  std::uint8_t value_subtype = 0;
};

struct Descriptor {
  std::uint64_t position = 0;  // byte offset (a multiple of 256 in the compressed form)
  std::uint32_t second_word = 0;
  bool flag = false;
};

struct SuperblockSpec {
  unsigned slot = 0;
  std::uint32_t sequence_word = 1;
  std::uint32_t second_key = 0;
  std::uint32_t rrv_bucket_size = 0;  // u32 at 26
  std::vector<std::uint32_t> summary_pages;  // page-table entries held in the body
};

class NsfImage {
 public:
  // A header of 768 bytes (legacy layouts) or 1,024 bytes (newer), with the ODS at 6.
  explicit NsfImage(std::uint32_t ods);

  std::uint32_t ods() const { return ods_; }
  bool newer() const { return ods_ > 40; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void put_u8(std::uint64_t at, std::uint8_t v);
  void put_u16(std::uint64_t at, std::uint16_t v);
  void put_u32(std::uint64_t at, std::uint32_t v);
  void put_bytes(std::uint64_t at, std::span<const std::uint8_t> data);
  // Zero-filled space at the end, its start aligned to `align`; returns its offset.
  std::uint64_t append(std::uint64_t size, std::uint64_t align = 256);

  // Header fields: positions in bytes (legacy) or 256-byte units (newer), as stored.
  void set_rrv_bucket_size(std::uint16_t size);
  void set_data_rrv_bucket(std::uint32_t stored_position);
  void set_non_data_rrv_bucket(std::uint32_t stored_position);

  // Places the note's non-summary values first (an area, or a body object above ODS 40) and points
  // the header at them, then the record.
  std::uint64_t add_note(const PlannedNote& note);
  std::uint64_t add_object(const PlannedObject& object);
  // A note record's bytes without placing it (for summary buckets).
  std::vector<std::uint8_t> note_record(const PlannedNote& note) const;

  // Legacy RRV bucket: 4-byte entries (byte offsets; 0 is empty), padded to `bucket_size`.
  std::uint64_t add_legacy_bucket(std::uint32_t first_note_id, const std::vector<std::uint32_t>& offsets,
                                  std::uint32_t bucket_size);
  // Newer RRV bucket: 8-byte entries as built by direct_entry / summary_entry, padded to `bucket_size`,
  // placed at a multiple of 512 bytes.
  std::uint64_t add_bucket(std::uint32_t first_note_id, const std::vector<std::uint64_t>& entries,
                           std::uint32_t bucket_size);
  static std::uint64_t direct_entry(std::uint64_t record_offset);  // record_offset multiple of 256
  static std::uint64_t summary_entry(std::uint32_t bucket_index, std::uint16_t slot);
  // A summary bucket holding `records` in slots 1, 2, ...; returns its byte offset (page x 256).
  std::uint64_t add_summary_bucket(const std::vector<std::vector<std::uint8_t>>& records);

  // The legacy block, placed and named in the header (position and size).
  std::uint64_t set_legacy_bdb(const std::vector<Descriptor>& descriptors, const std::vector<ItemName>& names);
  // A compressed block in copy slot 0 (A, at 624) or 1 (B, at 632).
  std::uint64_t add_compressed_bdb(unsigned copy, std::uint32_t sequence, const std::vector<Descriptor>& descriptors,
                                   const std::vector<ItemName>& names);
  // The decompressed body a compressed block carries, and a block around any such body with the
  // counts given (for damaged bodies).
  static std::vector<std::uint8_t> compressed_bdb_body(const std::vector<Descriptor>& descriptors,
                                                       const std::vector<ItemName>& names);
  std::uint64_t add_compressed_bdb_body(unsigned copy, std::uint32_t sequence, std::span<const std::uint8_t> body,
                                        std::uint32_t descriptor_count, std::uint32_t name_count,
                                        std::uint32_t text_length);
  // A superblock copy with a compressed body holding the summary page table.
  std::uint64_t add_superblock(const SuperblockSpec& superblock);

 private:
  std::uint32_t ods_;
  std::vector<std::uint8_t> bytes_;
};

// Whole databases: every note directly reachable through RRV buckets named by the header and the
// bucket descriptor block (notes beyond one bucket spill into further buckets).
std::vector<std::uint8_t> build_legacy_database(std::uint32_t ods, const std::vector<PlannedNote>& notes);
// The same with object records among the entries and the item-name table given.
std::vector<std::uint8_t> build_legacy_database(std::uint32_t ods, const std::vector<PlannedNote>& notes,
                                                const std::vector<PlannedObject>& objects,
                                                const std::vector<ItemName>& names);
// Above ODS 40, every note and object through direct entries, with the item-name table given.
std::vector<std::uint8_t> build_newer_content_database(std::uint32_t ods, const std::vector<PlannedNote>& notes,
                                                       const std::vector<PlannedObject>& objects,
                                                       const std::vector<ItemName>& names);

// Values: a type word followed by the bytes.
std::vector<std::uint8_t> typed_value(std::uint16_t type_word, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> text_value(const std::string& text);
// UTF-8 text as LMBCS stores it: ASCII as itself, every other character as the Unicode group byte
// and its big-endian UTF-16 unit.
std::string lmbcs_text(std::string_view utf8);
// A text list: type word 0x0501, the entry count, each entry's length, then the entries.
std::vector<std::uint8_t> text_list_value(const std::vector<std::string>& entries);
// A "$FILE" value: type word 0x0003, then the file object.
std::vector<std::uint8_t> file_object_value(std::uint32_t rrv_id, const std::string& name, std::uint32_t size,
                                            std::uint16_t compression);
// A "$FILE" item under the given name id, flags 0x0006, holding an uncompressed file object.
ItemSpec file_object_item(std::uint16_t name_id, std::uint32_t rrv_id, const std::string& name, std::uint32_t size);
// One CD record in the shortest form that holds it (byte, word or long), padded to an even length.
std::vector<std::uint8_t> cd_record(std::uint8_t type, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> cd_text(const std::string& text, std::uint8_t style = 0);
// A paragraph record: 0x6D, or 0x81 as real databases write it.
std::vector<std::uint8_t> cd_paragraph(std::uint8_t type = 0x6D);
std::vector<std::uint8_t> cd_file_hotspot(const std::string& name);
std::vector<std::uint8_t> cd_image_header(std::uint16_t image_type);
std::vector<std::uint8_t> cd_image_segment(std::span<const std::uint8_t> bytes);
// Above ODS 40: `direct` notes through direct entries, `summarised` notes through summary buckets of
// up to 8 records each.
// `reserve_bytes` is room taken up front, so that an image of several GiB is never reallocated.
std::vector<std::uint8_t> build_newer_database(std::uint32_t ods, const std::vector<PlannedNote>& direct,
                                               const std::vector<PlannedNote>& summarised, std::size_t reserve_bytes = 0);

// The large database of the open benchmark and of nsf-synth: ODS 43, `notes` documents with records
// of `record_bytes` bytes (at least 100) reached through direct entries.
std::vector<std::uint8_t> build_synthetic_database(std::size_t notes, std::uint32_t record_bytes);

}  // namespace test_support
