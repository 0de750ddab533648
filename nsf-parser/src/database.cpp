#include "nsf/database.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "byte_reader.hpp"
#include "nsf/lmbcs.hpp"

namespace nsf {
namespace {

using detail::array_at;
using detail::u16_at;
using detail::u32_at;

constexpr std::uint32_t min_db_header_size = 64;
constexpr std::uint32_t max_db_header_size = 65'536;

const char* ods_release_name(std::uint32_t ods) {
  switch (ods) {
    case 16: return "Notes 1.x - 2.x";
    case 17: return "Notes 3.x";
    case 20: return "Notes 4.x";
    case 41: return "Notes 5.x";
    case 43: return "Notes 6.x, 7.x";
    case 48: return "Notes 8.0";
    case 51: return "Notes 8.5, 9.0";
    case 52: return "Notes 9.0.1";
    case 53: return "Notes 10, 11, 12, 14 (HCL)";
    default: return "unknown ODS";
  }
}

// The name on the "#1" line of the database information, which follows the title line. The text is
// decoded whole before it is cut at its NUL and split into lines, because a byte 00 or 0A can be part
// of a character of the Unicode group.
std::optional<std::string> read_master_template(Bytes b, std::uint32_t db_header_size) {
  const std::uint64_t end = database_information_offset + database_information_bytes;
  if (db_header_size < end || b.size() < end) return std::nullopt;
  std::string text = decode_lmbcs(b.subspan(database_information_offset, database_information_bytes));
  text.resize(std::min(text.size(), text.find('\0')));
  std::size_t line_start = text.find('\n');  // past the title
  while (line_start != std::string::npos) {
    ++line_start;
    const std::size_t line_end = text.find('\n', line_start);
    const std::string_view line =
        std::string_view(text).substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    if (line.starts_with("#1")) return std::string(line.substr(2));
    line_start = line_end;
  }
  return std::nullopt;
}

FileHeader decode_header(Bytes b) {
  FileHeader h;
  h.db_header_size = u32_at(b, 2);
  // The version is the u16 at 6; the u16 at 8 is another word (1 in some Notes 3.x files), so reading
  // a u32 at 6 would turn ODS 17 into 65,553 and pick the wrong layouts.
  h.ods = Ods{u16_at(b, 6)};
  h.header_word_8 = u16_at(b, 8);
  h.database_id = array_at<8>(b, 10);
  h.app_version = u16_at(b, 18);
  h.non_data_rrv_bucket_position = u32_at(b, 20);
  h.available_non_data_rrv_identifier = u32_at(b, 24);
  h.number_of_available_non_data_rrvs = u16_at(b, 28);
  h.activity_log_offset = u32_at(b, 30);
  h.last_bucket_modification = array_at<8>(b, 34);
  h.database_class = u16_at(b, 42);
  h.database_flags = u16_at(b, 44);
  h.bucket_descriptor_block_size = u32_at(b, 46);
  h.bucket_descriptor_block_position = u32_at(b, 50);
  h.bdt_size = u16_at(b, 54);
  h.bdt_position = u32_at(b, 56);
  h.bdt_bitmaps = u16_at(b, 60);
  h.data_rrv_bucket_position = u32_at(b, 62);
  h.first_data_rrv_identifier = u32_at(b, 66);
  h.available_data_rrv_identifier = u32_at(b, 70);
  h.number_of_available_data_rrvs = u16_at(b, 74);
  h.rrv_bucket_size = u16_at(b, 76);
  h.summary_bucket_size = u16_at(b, 78);
  h.bitmap_size = u16_at(b, 80);
  h.allocation_granularity = u16_at(b, 82);
  h.extention_granularity = u32_at(b, 84);
  h.file_size = u32_at(b, 88);
  h.master_template = read_master_template(b, h.db_header_size);
  return h;
}

}  // namespace

std::string format_ods_version(Ods ods) { return fmt::format("ODS {} ({})", ods.raw, ods_release_name(ods.raw)); }

NsfResult<FileHeader> parse_file_header(Bytes bytes) {
  const std::uint64_t length = bytes.size();
  if (length < 6) return base::fail(NsfError{NsfError::TooShort{length, 6}});
  if (bytes[0] != 0x1A || bytes[1] != 0x00) {
    return base::fail(NsfError{NsfError::BadFileSignature{{bytes[0], bytes[1]}}});
  }
  const std::uint32_t header_size = u32_at(bytes, 2);
  if (header_size < min_db_header_size || header_size > max_db_header_size) {
    return base::fail(NsfError{NsfError::BadHeaderSize{header_size}});
  }
  if (length < min_header_bytes) return base::fail(NsfError{NsfError::TooShort{length, min_header_bytes}});
  return decode_header(bytes);
}

NsfResult<Database> open_database(Bytes bytes) {
  auto header = parse_file_header(bytes);
  if (!header.ok()) return base::fail(header.error());
  return Database(bytes, *header);
}

NoteOffsetMap::NoteOffsetMap(std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs_in_walk_order)
    : entries_(std::move(pairs_in_walk_order)) {
  // A stable sort keeps walk order among equal ids; the last of each run is the one that wins.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::uint32_t, std::uint64_t>> unique;
  unique.reserve(entries_.size());
  for (const auto& entry : entries_) {
    if (!unique.empty() && unique.back().first == entry.first) {
      unique.back().second = entry.second;
    } else {
      unique.push_back(entry);
    }
  }
  entries_ = std::move(unique);
}

std::optional<std::uint64_t> NoteOffsetMap::find(std::uint32_t note_id) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), note_id,
                                   [](const auto& entry, std::uint32_t id) { return entry.first < id; });
  if (it == entries_.end() || it->first != note_id) return std::nullopt;
  return it->second;
}

}  // namespace nsf
