#pragma once
// Builds ZIP archives record by record for reader tests, including archives no real writer
// produces: members of any method with bytes the test compressed itself, stated sizes, counts
// and offsets that lie, ZIP64 records, names without the UTF-8 flag.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RawZipEntry {
  std::string name;
  std::string data;                  // the member's bytes as stored (already compressed)
  std::uint16_t method = 0;
  std::uint16_t flags = 1u << 11;    // UTF-8 name
  std::uint16_t version_made_by = 63;  // upper byte: host system (0 MS-DOS, 3 Unix)
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::string central_extra;         // extra field of the central directory entry
  bool zip64 = false;                // sizes and offset in a ZIP64 extra field, 0xFFFFFFFF in the entry
  std::optional<std::uint64_t> stated_offset;  // local header offset written in the central entry
};

struct RawZipLayout {
  std::optional<std::uint64_t> stated_count;             // entry count written in the end record
  std::optional<std::uint64_t> stated_directory_offset;  // central directory offset in the end record
  std::uint16_t disk_number = 0;
  bool zip64_end = false;  // ZIP64 end record and locator; the classic end record holds markers
};

inline void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

// From "version needed" to the sizes: the fields the local header and the central entry share.
inline void put_member_fields(std::string& out, const RawZipEntry& e, bool sizes_in_zip64) {
  put16(out, 63);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, e.crc32);
  put32(out, sizes_in_zip64 ? 0xFFFFFFFF : e.data.size());
  put32(out, sizes_in_zip64 ? 0xFFFFFFFF : e.uncompressed_size);
}

inline std::string build_raw_zip(const std::vector<RawZipEntry>& entries, const RawZipLayout& layout = {}) {
  std::string out;
  std::vector<std::uint64_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(out.size());
    put32(out, 0x04034B50);
    put_member_fields(out, e, false);
    put16(out, e.name.size());
    put16(out, 0);
    out += e.name;
    out += e.data;
  }
  const std::uint64_t directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::uint64_t offset = e.stated_offset.value_or(offsets[i]);
    std::string extra = e.central_extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, e.uncompressed_size);
      put64(extra, e.data.size());
      put64(extra, offset);
    }
    put32(out, 0x02014B50);
    put16(out, e.version_made_by);
    put_member_fields(out, e, e.zip64);
    put16(out, e.name.size());
    put16(out, extra.size());
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.zip64 ? 0xFFFFFFFF : offset);
    out += e.name;
    out += extra;
  }
  const std::uint64_t directory_size = out.size() - directory_offset;
  const std::uint64_t count = layout.stated_count.value_or(entries.size());
  const std::uint64_t stated_offset = layout.stated_directory_offset.value_or(directory_offset);
  if (layout.zip64_end) {
    const std::uint64_t end64_offset = out.size();
    put32(out, 0x06064B50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, stated_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, end64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054B50);
  put16(out, layout.disk_number);
  put16(out, layout.disk_number);
  put16(out, layout.zip64_end ? 0xFFFF : count);
  put16(out, layout.zip64_end ? 0xFFFF : count);
  put32(out, layout.zip64_end ? 0xFFFFFFFF : directory_size);
  put32(out, layout.zip64_end ? 0xFFFFFFFF : stated_offset);
  put16(out, 0);
  return out;
}

}  // namespace test_support
