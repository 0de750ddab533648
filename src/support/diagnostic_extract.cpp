#include "support/diagnostic_extract.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "nsf/note.hpp"

namespace support {
namespace {

constexpr std::uint64_t kDefaultIndexBytes = 8192;
constexpr std::uint64_t kMaxDumpBytes = 65'536;
constexpr std::uint64_t kRecordStartBytes = 48;
constexpr std::uint64_t kObjectBytes = 80;
constexpr std::size_t kRecordSamples = 4;
constexpr std::size_t kNoteSamples = 3;
constexpr std::size_t kObjectSamples = 4;

template <class T>
std::span<const T> first(std::span<const T> items, std::size_t limit) {
  return items.first(std::min(items.size(), limit));
}

void inside_header_line(std::string& out, std::string_view name, std::uint64_t offset) {
  out += fmt::format("\n== {}: offset {} is inside the header; not copied ==\n", name, offset);
}

// The bytes at `offset`, or the line saying they lie in the header region.
void dump_outside_header(std::string& out, std::span<const std::uint8_t> evidence, std::uint32_t header_size,
                         std::string_view name, std::uint64_t offset, std::uint64_t length) {
  if (offset < header_size) {
    inside_header_line(out, name, offset);
  } else {
    write_hex_section(out, evidence, name, offset, length);
  }
}

// A stored position read both ways: as a byte offset and as a count of 256-byte pages.
template <class Name>
void dump_position_both_ways(std::string& out, std::span<const std::uint8_t> evidence, std::uint32_t header_size,
                             std::uint32_t position, std::uint64_t length, const Name& name) {
  dump_outside_header(out, evidence, header_size, name("as bytes"), position, length);
  dump_outside_header(out, evidence, header_size, name("as 256-byte pages"), std::uint64_t{position} * 256, length);
}

void write_header_fields(std::string& out, const nsf::FileHeader& h) {
  out += "\n== Header layout fields, as decoded ==\n";
  const std::pair<std::string_view, std::uint32_t> fields[] = {
      {"db_header_size", h.db_header_size},
      {"ods", h.ods.raw},
      {"app_version", h.app_version},
      {"non_data_rrv_bucket_position", h.non_data_rrv_bucket_position},
      {"available_non_data_rrv_identifier", h.available_non_data_rrv_identifier},
      {"number_of_available_non_data_rrvs", h.number_of_available_non_data_rrvs},
      {"activity_log_offset", h.activity_log_offset},
      {"database_class", h.database_class},
      {"database_flags", h.database_flags},
      {"bucket_descriptor_block_size", h.bucket_descriptor_block_size},
      {"bucket_descriptor_block_position", h.bucket_descriptor_block_position},
      {"bdt_size", h.bdt_size},
      {"bdt_position", h.bdt_position},
      {"bdt_bitmaps", h.bdt_bitmaps},
      {"data_rrv_bucket_position", h.data_rrv_bucket_position},
      {"first_data_rrv_identifier", h.first_data_rrv_identifier},
      {"available_data_rrv_identifier", h.available_data_rrv_identifier},
      {"number_of_available_data_rrvs", h.number_of_available_data_rrvs},
      {"rrv_bucket_size", h.rrv_bucket_size},
      {"summary_bucket_size", h.summary_bucket_size},
      {"bitmap_size", h.bitmap_size},
      {"allocation_granularity", h.allocation_granularity},
      {"extention_granularity", h.extention_granularity},
      {"file_size", h.file_size},
  };
  for (const auto& [name, value] : fields) out += fmt::format("{}: {} (0x{:08X})\n", name, value, value);
}

void write_index_structures(std::string& out, std::span<const std::uint8_t> evidence, const nsf::FileHeader& h) {
  const std::uint64_t bucket_bytes = h.rrv_bucket_size != 0 ? h.rrv_bucket_size : kDefaultIndexBytes;
  const std::uint64_t block_bytes = h.bucket_descriptor_block_size != 0
                                        ? std::min<std::uint64_t>(h.bucket_descriptor_block_size, kMaxDumpBytes)
                                        : kDefaultIndexBytes;
  const struct {
    std::string_view name;
    std::uint32_t position;
    std::uint64_t length;
  } structures[] = {
      {"Data RRV bucket", h.data_rrv_bucket_position, bucket_bytes},
      {"Non-data RRV bucket", h.non_data_rrv_bucket_position, bucket_bytes},
      {"Bucket descriptor block", h.bucket_descriptor_block_position, block_bytes},
  };
  for (const auto& s : structures) {
    if (s.position == 0) {
      out += fmt::format("\n== {}: pointer is zero ==\n", s.name);
      continue;
    }
    dump_position_both_ways(out, evidence, h.db_header_size, s.position, s.length, [&](std::string_view how) {
      return fmt::format("{} 0x{:08X} {}", s.name, s.position, how);
    });
  }
}

}  // namespace

void write_hex_section(std::string& out, std::span<const std::uint8_t> evidence, std::string_view name,
                       std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t file_length = evidence.size();
  if (offset >= file_length) {
    out += fmt::format("\n== {}: offset {} is past the end of the file ({} bytes) ==\n", name, offset, file_length);
    return;
  }
  const std::uint64_t end = std::min(offset > UINT64_MAX - length ? UINT64_MAX : offset + length, file_length);
  const std::uint64_t n = end - offset;
  out += fmt::format("\n== {}: offset {} (0x{:X}), {} bytes ==\n", name, offset, offset, n);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::uint64_t row = offset; row < end; row += 16) {
    const std::uint64_t row_end = std::min(row + 16, end);
    out += fmt::format("{:010X}  ", row);
    for (std::uint64_t at = row; at < row + 16; ++at) {
      if (at < row_end) {
        out.push_back(kHex[evidence[at] >> 4]);
        out.push_back(kHex[evidence[at] & 0x0F]);
        out.push_back(' ');
      } else {
        out += "   ";
      }
    }
    out.push_back(' ');
    for (std::uint64_t at = row; at < row_end; ++at) {
      const std::uint8_t byte = evidence[at];
      out.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    }
    out.push_back('\n');
  }
}

std::uint64_t note_header_dump_length(std::span<const std::uint8_t> evidence, nsf::Ods ods, std::uint64_t offset) {
  const std::uint64_t header_length = nsf::note_header_length(ods);
  if (ods.uses_newer_layouts()) return header_length;
  if (offset > evidence.size() || evidence.size() - offset < 52) return header_length;
  const std::uint64_t item_count = evidence[offset + 50] | std::uint64_t{evidence[offset + 51]} << 8;
  return std::min(header_length + 8 * item_count, kMaxDumpBytes);
}

std::string render_diagnostic_extract(const ExtractInputs& inputs) {
  const std::span<const std::uint8_t> evidence = inputs.evidence;
  std::string out = fmt::format("RID Azorad diagnostic extract\nViewer version: {}\nFile length: {} bytes\n\n",
                                inputs.version, evidence.size());
  out += inputs.report;
  if (!inputs.header) {
    out += "\nHeader did not parse; no pointers to follow.\n";
    return out;
  }
  const nsf::FileHeader& header = *inputs.header;
  const std::uint32_t header_size = header.db_header_size;
  write_header_fields(out, header);
  write_index_structures(out, evidence, header);

  for (const NonNoteRecordStart& record : first(inputs.non_note_records, kRecordSamples)) {
    dump_outside_header(out, evidence, header_size, fmt::format("Unreadable record for RRV {}", record.rrv_id),
                        record.file_offset, kRecordStartBytes);
  }
  for (const NoteHeaderSample& note : first(inputs.notes, kNoteSamples)) {
    if (note.file_offset < header_size) continue;  // nothing at all of a note in the header region
    write_hex_section(out, evidence, fmt::format("Note header for RRV {}", note.rrv_id), note.file_offset,
                      note_header_dump_length(evidence, header.ods, note.file_offset));
    dump_position_both_ways(out, evidence, header_size, note.non_summary_position, kRecordStartBytes,
                            [&](std::string_view how) {
                              return fmt::format("Non-summary target 0x{:08X} of RRV {} {}", note.non_summary_position,
                                                 note.rrv_id, how);
                            });
  }
  for (const FailedAttachmentSample& object : first(inputs.undecoded_objects, kObjectSamples)) {
    if (object.file_offset < header_size) continue;
    write_hex_section(out, evidence,
                      fmt::format("Undecoded attachment object RRV {} (declared file size {})", object.object_rrv_id,
                                  object.declared_size),
                      object.file_offset, kObjectBytes);
  }
  return out;
}

}  // namespace support
