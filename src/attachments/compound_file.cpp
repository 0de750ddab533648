#include "attachments/compound_file.hpp"

#include "attachments/little_endian.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace attachments::cfb {

namespace {

void put16(std::span<std::uint8_t> d, std::size_t at, std::uint16_t v) {
  d[at] = static_cast<std::uint8_t>(v);
  d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::span<std::uint8_t> d, std::size_t at, std::uint32_t v) {
  put16(d, at, static_cast<std::uint16_t>(v));
  put16(d, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::span<std::uint8_t> d, std::size_t at, std::uint64_t v) {
  put32(d, at, static_cast<std::uint32_t>(v));
  put32(d, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// The UTF-16 code units of a name (terminator excluded).
std::vector<std::uint16_t> name_units(const DirectoryEntry& entry) {
  const std::size_t bytes = std::min<std::size_t>(entry.name_length, entry.name.size());
  std::vector<std::uint16_t> units;
  for (std::size_t at = 0; at + 1 < bytes; at += 2) {
    const auto unit = static_cast<std::uint16_t>(entry.name[at] | (entry.name[at + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

}  // namespace

std::string DirectoryEntry::name_utf8() const {
  const std::vector<std::uint16_t> units = name_units(*this);
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      base::append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      base::append_utf8(text, 0xFFFD);
    } else {
      base::append_utf8(text, unit);
    }
  }
  return text;
}

base::Status<> DirectoryEntry::set_name(std::string_view utf8) {
  std::vector<std::uint16_t> units;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::uint32_t scalar = base::next_scalar(utf8, at);
    if (scalar >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(scalar));
    }
  }
  if (units.size() > 31) return base::fail(std::string("entry name is longer than 31 UTF-16 code units"));
  name.fill(0);
  for (std::size_t i = 0; i < units.size(); ++i) {
    name[2 * i] = static_cast<std::uint8_t>(units[i]);
    name[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  name_length = static_cast<std::uint16_t>(2 * (units.size() + 1));
  return base::Done{};
}

base::Result<Header> decode_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) {
    return base::fail("Invalid CFB file (" + std::to_string(bytes.size()) + " bytes is too small)");
  }
  if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return base::fail(std::string("Invalid CFB file (wrong magic number)"));
  }
  Header h;
  h.minor_version = le16(bytes, 24);
  h.major_version = le16(bytes, 26);
  h.byte_order = le16(bytes, 28);
  h.sector_shift = le16(bytes, 30);
  h.mini_sector_shift = le16(bytes, 32);
  h.directory_sectors = le32(bytes, 40);
  h.fat_sectors = le32(bytes, 44);
  h.first_directory_sector = le32(bytes, 48);
  h.transaction_signature = le32(bytes, 52);
  h.mini_stream_cutoff = le32(bytes, 56);
  h.first_mini_fat_sector = le32(bytes, 60);
  h.mini_fat_sectors = le32(bytes, 64);
  h.first_difat_sector = le32(bytes, 68);
  h.difat_sectors = le32(bytes, 72);
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i] = le32(bytes, 76 + 4 * i);
  if (h.byte_order != 0xFFFE) return base::fail(std::string("Invalid CFB file (byte order mark is not FFFE)"));
  const bool v3 = h.major_version == 3 && h.sector_shift == 9;
  const bool v4 = h.major_version == 4 && h.sector_shift == 12;
  if (!v3 && !v4) {
    return base::fail("Invalid CFB file (version " + std::to_string(h.major_version) + " with sector shift " +
                      std::to_string(h.sector_shift) + " is not supported)");
  }
  if (h.mini_sector_shift != 6) return base::fail(std::string("Invalid CFB file (mini sector shift is not 6)"));
  return h;
}

std::array<std::uint8_t, kHeaderSize> encode_header(const Header& h) {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::copy(kSignature.begin(), kSignature.end(), out.begin());
  put16(out, 24, h.minor_version);
  put16(out, 26, h.major_version);
  put16(out, 28, h.byte_order);
  put16(out, 30, h.sector_shift);
  put16(out, 32, h.mini_sector_shift);
  put32(out, 40, h.directory_sectors);
  put32(out, 44, h.fat_sectors);
  put32(out, 48, h.first_directory_sector);
  put32(out, 52, h.transaction_signature);
  put32(out, 56, h.mini_stream_cutoff);
  put32(out, 60, h.first_mini_fat_sector);
  put32(out, 64, h.mini_fat_sectors);
  put32(out, 68, h.first_difat_sector);
  put32(out, 72, h.difat_sectors);
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) put32(out, 76 + 4 * i, h.difat[i]);
  return out;
}

DirectoryEntry decode_directory_entry(std::span<const std::uint8_t, kDirectoryEntrySize> bytes) {
  DirectoryEntry e;
  std::copy_n(bytes.begin(), 64, e.name.begin());
  e.name_length = le16(bytes, 64);
  e.type = static_cast<ObjectType>(bytes[66]);
  e.color = static_cast<Color>(bytes[67]);
  e.left = le32(bytes, 68);
  e.right = le32(bytes, 72);
  e.child = le32(bytes, 76);
  std::copy_n(bytes.begin() + 80, 16, e.clsid.begin());
  e.state_bits = le32(bytes, 96);
  e.creation_time = le64(bytes, 100);
  e.modified_time = le64(bytes, 108);
  e.start_sector = le32(bytes, 116);
  e.stream_size = le64(bytes, 120);
  return e;
}

std::array<std::uint8_t, kDirectoryEntrySize> encode_directory_entry(const DirectoryEntry& e) {
  std::array<std::uint8_t, kDirectoryEntrySize> out{};
  std::copy(e.name.begin(), e.name.end(), out.begin());
  put16(out, 64, e.name_length);
  out[66] = static_cast<std::uint8_t>(e.type);
  out[67] = static_cast<std::uint8_t>(e.color);
  put32(out, 68, e.left);
  put32(out, 72, e.right);
  put32(out, 76, e.child);
  std::copy(e.clsid.begin(), e.clsid.end(), out.begin() + 80);
  put32(out, 96, e.state_bits);
  put64(out, 100, e.creation_time);
  put64(out, 108, e.modified_time);
  put32(out, 116, e.start_sector);
  put64(out, 120, e.stream_size);
  return out;
}

int compare_entry_names(const DirectoryEntry& a, const DirectoryEntry& b) {
  const std::vector<std::uint16_t> x = name_units(a);
  const std::vector<std::uint16_t> y = name_units(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  auto upper = [](std::uint16_t unit) {
    return static_cast<std::uint16_t>(unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit);
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (upper(x[i]) != upper(y[i])) return upper(x[i]) < upper(y[i]) ? -1 : 1;
  }
  return 0;
}

}  // namespace attachments::cfb
