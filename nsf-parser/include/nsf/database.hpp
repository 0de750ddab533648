#pragma once
// Identifying a Notes database and opening a read-only handle over its bytes: the file header, the
// fixed part of the database header, the ODS version and the `Database` every reader operation takes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nsf/error.hpp"

namespace nsf {

using Bytes = std::span<const std::uint8_t>;
// A TIMEDATE kept as its 8 stored bytes; decoding it is a separate step.
using RawTimedate = std::array<std::uint8_t, 8>;

// The on-disk structure version. Above 40 the reader uses the newer layouts throughout.
struct Ods {
  std::uint32_t raw = 0;
  bool uses_newer_layouts() const { return raw > 40; }
  bool operator==(const Ods&) const = default;
};

// "ODS 43 (Notes 6.x, 7.x)"; unlisted versions are named "unknown ODS".
std::string format_ods_version(Ods ods);

// The file header and the fixed part of the database header, field by field as stored.
struct FileHeader {
  std::uint32_t db_header_size = 0;
  Ods ods;                           // u16 at 6
  std::uint16_t header_word_8 = 0;   // u16 at 8, a separate word kept as read
  RawTimedate database_id{};
  std::uint16_t app_version = 0;
  std::uint32_t non_data_rrv_bucket_position = 0;
  std::uint32_t available_non_data_rrv_identifier = 0;
  std::uint16_t number_of_available_non_data_rrvs = 0;
  std::uint32_t activity_log_offset = 0;
  RawTimedate last_bucket_modification{};
  std::uint16_t database_class = 0;
  std::uint16_t database_flags = 0;
  std::uint32_t bucket_descriptor_block_size = 0;
  std::uint32_t bucket_descriptor_block_position = 0;
  std::uint16_t bdt_size = 0;
  std::uint32_t bdt_position = 0;
  std::uint16_t bdt_bitmaps = 0;
  std::uint32_t data_rrv_bucket_position = 0;
  std::uint32_t first_data_rrv_identifier = 0;
  std::uint32_t available_data_rrv_identifier = 0;
  std::uint16_t number_of_available_data_rrvs = 0;
  std::uint16_t rrv_bucket_size = 0;
  std::uint16_t summary_bucket_size = 0;
  std::uint16_t bitmap_size = 0;
  std::uint16_t allocation_granularity = 0;
  std::uint32_t extention_granularity = 0;
  std::uint32_t file_size = 0;
  // From the database information (the title, then lines; at `database_information_offset`): the
  // name on its line that starts with "#1", the master template this file is. Absent when the
  // header is too short to hold the information or the information has no such line.
  std::optional<std::string> master_template;
};

// The smallest file whose header parses, and the smallest that holds the superblock and compressed
// bucket-descriptor-block slots of the database header.
inline constexpr std::uint64_t min_header_bytes = 134;
inline constexpr std::uint64_t min_slot_table_bytes = 644;
// Where the database header keeps the database information: LMBCS text, ended by NUL.
inline constexpr std::uint64_t database_information_offset = 200;
inline constexpr std::uint64_t database_information_bytes = 128;

// Note id -> byte offset of the note's record, looked up by binary search.
class NoteOffsetMap {
 public:
  NoteOffsetMap() = default;
  // Later pairs win over earlier ones with the same note id.
  explicit NoteOffsetMap(std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs_in_walk_order);
  std::optional<std::uint64_t> find(std::uint32_t note_id) const;
  std::size_t size() const { return entries_.size(); }
  // Every (note id, offset) pair, in ascending note id order.
  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> entries_;  // sorted by note id, unique
};

// What the summary-bucket page table is read from (newer layouts): the body of the newest readable
// superblock copy and that copy's two counts. Empty when there is none.
struct SummaryPageSource {
  std::vector<std::uint8_t> body;
  std::uint32_t outside_page_count_plus_one = 0;
  std::uint32_t page_entries_in_body = 0;
};

// Item-name ids the content readers look for, from the database's name table.
struct ItemNameIds {
  std::vector<std::uint16_t> file;       // "$FILE", any ASCII letter case
  std::vector<std::uint16_t> seal;       // "$Seal" and "$SealData": the note's items are encrypted
  std::vector<std::uint16_t> rich_text;  // names whose table entry marks rich text (class 0, subtype 1)
  std::vector<std::uint8_t> kinds;       // the ValueKind of every name, by item-name id
};

// A read-only handle over the whole file. It borrows the bytes: the caller keeps them alive and
// unchanged for the handle's lifetime. Cheap to create; indexes derived from the bytes are built once,
// on first use, by the operation that owns them (a handle is used by one thread at a time).
class Database {
 public:
  Bytes bytes() const { return bytes_; }
  const FileHeader& header() const { return header_; }
  Ods ods() const { return header_.ods; }

 private:
  Database(Bytes bytes, const FileHeader& header) : bytes_(bytes), header_(header) {}
  friend NsfResult<Database> open_database(Bytes bytes);
  friend const NoteOffsetMap& build_note_offset_map(const Database& db);
  friend const SummaryPageSource& load_summary_page_source(const Database& db);
  friend const ItemNameIds& build_item_name_ids(const Database& db);

  Bytes bytes_;
  mutable std::optional<NoteOffsetMap> note_offset_map_;
  mutable std::optional<SummaryPageSource> summary_page_source_;
  mutable std::optional<ItemNameIds> item_name_ids_;
  FileHeader header_;
};

// Checks the signature, the database-header size and the minimum length, then decodes the header.
NsfResult<FileHeader> parse_file_header(Bytes bytes);
// The same checks; a handle over `bytes` with no index built yet. Reads nothing past the header.
NsfResult<Database> open_database(Bytes bytes);

}  // namespace nsf
