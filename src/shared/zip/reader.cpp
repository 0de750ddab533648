#include "shared/zip/reader.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "shared/text.hpp"
#include "shared/zip/cp437.hpp"
#include "shared/zip/crc32.hpp"
#include "shared/zip/decoders.hpp"
#include "shared/zip/records.hpp"

namespace shared::zip {

namespace {

using namespace records;

base::Failure<std::string> invalid(const std::string& what) { return base::fail("invalid Zip archive: " + what); }

struct EndRecord {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_limit = 0;  // the central directory must end at or before this offset
};

base::Result<EndRecord> read_zip64_end(const Source& source, std::uint64_t locator_offset) {
  std::array<std::byte, zip64_locator_size> locator{};
  if (auto s = source.read_at(locator_offset, locator); !s.ok()) return invalid(s.error());
  if (load32(locator, 4) != 0 || load32(locator, 16) > 1) return invalid("multi-disk archives are not supported");
  const std::uint64_t end_offset = load64(locator, 8);
  if (end_offset > locator_offset || locator_offset - end_offset < zip64_end_size) {
    return invalid("ZIP64 end record lies outside the archive");
  }
  std::array<std::byte, zip64_end_size> end{};
  if (auto s = source.read_at(end_offset, end); !s.ok()) return invalid(s.error());
  if (load32(end, 0) != zip64_end_signature) return invalid("ZIP64 end record not found where its locator points");
  if (load32(end, 16) != 0 || load32(end, 20) != 0 || load64(end, 24) != load64(end, 32)) {
    return invalid("multi-disk archives are not supported");
  }
  return EndRecord{load64(end, 32), load64(end, 40), load64(end, 48), end_offset};
}

base::Result<EndRecord> read_end_records(const Source& source) {
  const std::uint64_t size = source.size();
  if (size < end_size) return invalid("Could not find EOCD");
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, end_size + max_comment_size);
  std::vector<std::byte> tail(tail_size);
  if (auto s = source.read_at(size - tail_size, tail); !s.ok()) return invalid(s.error());
  // The last end record whose comment fits in the bytes after it.
  std::optional<std::size_t> found;
  for (std::size_t pos = tail.size() - end_size + 1; pos-- > 0;) {
    if (load32(tail, pos) == end_signature && pos + end_size + load16(tail, pos + 20) <= tail.size()) {
      found = pos;
      break;
    }
  }
  if (!found) return invalid("Could not find EOCD");
  const std::size_t at = *found;
  const std::uint64_t end_offset = size - tail_size + at;

  if (end_offset >= zip64_locator_size) {
    std::array<std::byte, 4> signature{};
    if (auto s = source.read_at(end_offset - zip64_locator_size, signature); !s.ok()) return invalid(s.error());
    if (load32(signature, 0) == zip64_locator_signature) return read_zip64_end(source, end_offset - zip64_locator_size);
  }
  if (load16(tail, at + 4) != 0 || load16(tail, at + 6) != 0 || load16(tail, at + 8) != load16(tail, at + 10)) {
    return invalid("multi-disk archives are not supported");
  }
  return EndRecord{load16(tail, at + 10), load32(tail, at + 12), load32(tail, at + 16), end_offset};
}

// Reads the central directory from the source one record part at a time (fixed fields, name, extra
// field, comment), never past the directory's stated end.
class DirectoryCursor {
 public:
  DirectoryCursor(const Source& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), left_(size) {}
  std::uint64_t left() const { return left_; }
  base::Result<std::span<const std::byte>> take(std::size_t n) {
    if (n > left_) return invalid("central directory entry runs past the directory's end");
    record_.resize(n);
    if (auto s = source_.read_at(offset_, record_); !s.ok()) return invalid(s.error());
    offset_ += n;
    left_ -= n;
    return std::span<const std::byte>(record_);
  }

 private:
  const Source& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::vector<std::byte> record_;
};

// Applies the ZIP64 extended information (sizes and offset held there because the 32-bit fields
// are full) and a valid Info-ZIP Unicode path, which names the entry in UTF-8 when the CRC-32 it
// carries matches the stored name.
base::Status<> apply_extra_fields(Entry& entry, std::span<const std::byte> extra, bool disk_in_zip64) {
  const bool need_usize = entry.uncompressed_size == zip64_marker32;
  const bool need_csize = entry.compressed_size == zip64_marker32;
  const bool need_offset = entry.local_header_offset == zip64_marker32;
  bool zip64_seen = false;
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const std::uint16_t id = load16(extra, pos);
    const std::uint16_t len = load16(extra, pos + 2);
    if (pos + 4 + len > extra.size()) break;  // a malformed tail carries nothing usable
    const auto field = extra.subspan(pos + 4, len);
    if (id == extra_zip64 && !zip64_seen) {
      zip64_seen = true;
      std::size_t at = 0;
      const auto next64 = [&](std::uint64_t& value) -> bool {
        if (at + 8 > field.size()) return false;
        value = load64(field, at);
        at += 8;
        return true;
      };
      if ((need_usize && !next64(entry.uncompressed_size)) || (need_csize && !next64(entry.compressed_size)) ||
          (need_offset && !next64(entry.local_header_offset))) {
        return invalid("ZIP64 extra field is too short");
      }
      if (disk_in_zip64 && (at + 4 > field.size() || load32(field, at) != 0)) {
        return invalid("multi-disk archives are not supported");
      }
    } else if (id == extra_unicode_path && len > 5 && std::to_integer<int>(field[0]) == 1 &&
               load32(field, 1) == crc32(std::as_bytes(std::span(entry.raw_name)))) {
      const std::string_view utf8(reinterpret_cast<const char*>(field.data()) + 5, len - 5);
      if (is_valid_utf8(utf8)) entry.name.assign(utf8);
    }
    pos += 4 + std::size_t{len};
  }
  if ((need_usize || need_csize || need_offset) && !zip64_seen) return invalid("ZIP64 extra field is missing");
  return base::Done{};
}

// Unix and macOS archivers without the UTF-8 flag store names in the local character set, which
// today is UTF-8 (Info-ZIP's zip does so): such a name that is valid UTF-8 is taken as UTF-8.
// Every other name without the flag is code page 437, as the format defines.
std::string decode_name(const Entry& entry, unsigned host_system) {
  constexpr unsigned host_unix = 3;
  constexpr unsigned host_macos = 19;
  if (entry.utf8_name()) return utf8_lossy(entry.raw_name);
  if ((host_system == host_unix || host_system == host_macos) && is_valid_utf8(entry.raw_name)) return entry.raw_name;
  return cp437_to_utf8(entry.raw_name);
}

base::Result<Entry> read_entry(DirectoryCursor& cursor) {
  auto fixed = cursor.take(central_header_size);
  if (!fixed.ok()) return base::fail(fixed.take_error());
  // A copy: the cursor reuses its buffer for the name, extra field and comment.
  std::array<std::byte, central_header_size> h{};
  std::copy(fixed->begin(), fixed->end(), h.begin());
  if (load32(h, 0) != central_header_signature) return invalid("central directory entry has a bad signature");
  Entry entry;
  entry.flags = load16(h, 8);
  entry.method = load16(h, 10);
  entry.dos_time = load16(h, 12);
  entry.dos_date = load16(h, 14);
  entry.crc32 = load32(h, 16);
  entry.compressed_size = load32(h, 20);
  entry.uncompressed_size = load32(h, 24);
  const std::uint16_t name_len = load16(h, 28);
  const std::uint16_t extra_len = load16(h, 30);
  const std::uint16_t comment_len = load16(h, 32);
  const std::uint16_t disk = load16(h, 34);
  entry.local_header_offset = load32(h, 42);
  const unsigned host_system = load16(h, 4) >> 8u;
  if (disk != 0 && disk != zip64_marker16) return invalid("multi-disk archives are not supported");

  auto name = cursor.take(name_len);
  if (!name.ok()) return base::fail(name.take_error());
  entry.raw_name.assign(reinterpret_cast<const char*>(name->data()), name->size());
  entry.name = decode_name(entry, host_system);

  auto extra = cursor.take(extra_len);
  if (!extra.ok()) return base::fail(extra.take_error());
  if (auto s = apply_extra_fields(entry, *extra, disk == zip64_marker16); !s.ok()) return base::fail(s.take_error());
  if (auto comment = cursor.take(comment_len); !comment.ok()) return base::fail(comment.take_error());
  return entry;
}

void mark_duplicates(std::vector<Entry>& entries) {
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [it, inserted] = first.emplace(entries[i].name, i);
    if (!inserted) {
      entries[i].duplicate_name = true;
      entries[it->second].duplicate_name = true;
    }
  }
}

}  // namespace

base::Result<Archive> Archive::open(std::shared_ptr<const Source> source) {
  auto end = read_end_records(*source);
  if (!end.ok()) return base::fail(end.take_error());
  if (end->directory_offset > end->directory_limit || end->directory_size > end->directory_limit - end->directory_offset) {
    return invalid("central directory lies outside the archive");
  }
  // Each entry takes at least 46 bytes, so the directory's real size bounds the count.
  if (end->entry_count > end->directory_size / central_header_size) {
    return invalid("entry count is larger than the central directory can hold");
  }

  Archive archive;
  archive.central_directory_offset_ = end->directory_offset;
  DirectoryCursor cursor(*source, end->directory_offset, end->directory_size);
  // No reserve from the stated count: entries are held only as they are really parsed.
  while (cursor.left() > 0) {
    if (archive.entries_.size() == end->entry_count) return invalid("central directory holds more entries than stated");
    auto entry = read_entry(cursor);
    if (!entry.ok()) return base::fail(entry.take_error());
    archive.entries_.push_back(std::move(*entry));
  }
  if (archive.entries_.size() != end->entry_count) return invalid("central directory holds fewer entries than stated");

  mark_duplicates(archive.entries_);
  archive.sorted_offsets_.reserve(archive.entries_.size());
  for (const auto& e : archive.entries_) archive.sorted_offsets_.push_back(e.local_header_offset);
  std::sort(archive.sorted_offsets_.begin(), archive.sorted_offsets_.end());
  archive.source_ = std::move(source);
  return archive;
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

std::vector<std::string> Archive::duplicate_names() const {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> listed;
  for (const auto& e : entries_) {
    if (e.duplicate_name && listed.insert(e.name).second) names.push_back(e.name);
  }
  return names;
}

base::Result<std::uint64_t> Archive::check_local_header(std::size_t index) const {
  if (index >= entries_.size()) return base::fail("no entry " + std::to_string(index));
  const std::uint64_t at = entries_[index].local_header_offset;
  const std::uint64_t limit = central_directory_offset_;
  if (at > limit || limit - at < local_header_size) return base::fail("local header lies outside the archive");
  std::array<std::byte, local_header_size> h{};
  if (auto s = source_->read_at(at, h); !s.ok()) return base::fail(s.take_error());
  if (load32(h, 0) != local_header_signature) return base::fail("local header signature not found");
  const std::uint64_t data_offset = at + local_header_size + load16(h, 26) + load16(h, 28);
  if (data_offset > limit) return base::fail("local header runs past the start of the central directory");
  return data_offset;
}

base::Status<> Archive::check_member_data(std::size_t index, std::uint64_t data_offset) const {
  const Entry& e = entries_[index];
  const std::uint64_t limit = central_directory_offset_;
  if (e.compressed_size > limit - data_offset) return base::fail("member data runs past the start of the central directory");
  // Entries share no bytes: the next local header (in file order) starts after this member's data.
  const std::uint64_t at = e.local_header_offset;
  const auto next = std::upper_bound(sorted_offsets_.begin(), sorted_offsets_.end(), at);
  const bool shared_header = next - std::lower_bound(sorted_offsets_.begin(), sorted_offsets_.end(), at) > 1;
  if (shared_header || (next != sorted_offsets_.end() && *next < data_offset + e.compressed_size)) {
    return base::fail("member overlaps another entry");
  }
  return base::Done{};
}

base::Result<MemberReader> Archive::open_member(std::size_t index, std::uint64_t max_output) const {
  auto data_offset = check_local_header(index);
  if (!data_offset.ok()) return base::fail(data_offset.take_error());
  if (auto s = check_member_data(index, *data_offset); !s.ok()) return base::fail(s.take_error());
  const Entry& e = entries_[index];
  if (e.encrypted() || (e.flags & flag_strong_encryption) != 0) return base::fail("member is encrypted");
  auto decoder = make_decoder({e.method, e.uncompressed_size, (e.flags & flag_lzma_end_marker) != 0},
                              InputRange(source_, *data_offset, e.compressed_size));
  if (!decoder.ok()) return base::fail(decoder.take_error());
  return MemberReader(std::move(*decoder), e, max_output);
}

MemberReader::MemberReader(std::unique_ptr<Decoder> decoder, const Entry& entry, std::uint64_t max_output)
    : decoder_(std::move(decoder)),
      stated_size_(entry.uncompressed_size),
      stated_crc_(entry.crc32),
      max_output_(max_output) {}
MemberReader::MemberReader(MemberReader&&) noexcept = default;
MemberReader& MemberReader::operator=(MemberReader&&) noexcept = default;
MemberReader::~MemberReader() = default;

base::Status<> MemberReader::finish() {
  if (produced_ < stated_size_) return base::fail("member data is shorter than its stated size");
  if (crc_ != stated_crc_) return base::fail("CRC-32 mismatch");
  return base::Done{};
}

base::Result<std::size_t> MemberReader::read(std::span<std::byte> out) {
  if (error_) return base::fail(*error_);
  if (ended_ || out.empty()) return std::size_t{0};
  const auto failed = [this](std::string text) {
    error_ = text;
    return base::fail(std::move(text));
  };
  const std::uint64_t limit = std::min(stated_size_, max_output_);
  if (produced_ == limit) {
    // Nothing more may come: one more byte from the decoder tells a clean end from an overrun.
    std::byte probe{};
    auto extra = decoder_->decode(std::span(&probe, 1));
    if (!extra.ok()) return failed(extra.take_error());
    if (*extra > 0) {
      return failed(limit == stated_size_ ? std::string("member data is longer than its stated size")
                                          : "member is larger than the output cap of " + std::to_string(max_output_) +
                                                " bytes");
    }
    ended_ = true;
    if (auto s = finish(); !s.ok()) return failed(s.take_error());
    return std::size_t{0};
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), limit - produced_));
  auto n = decoder_->decode(out.first(want));
  if (!n.ok()) return failed(n.take_error());
  if (*n == 0) {
    ended_ = true;
    if (auto s = finish(); !s.ok()) return failed(s.take_error());
    return std::size_t{0};
  }
  crc_ = crc32(out.first(*n), crc_);
  produced_ += *n;
  return *n;
}

namespace {

// Reads until the member ends or `limit` bytes are held.
base::Result<std::string> read_up_to(MemberReader& reader, std::uint64_t limit) {
  std::string bytes;
  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - bytes.size()));
    if (want == 0) return bytes;
    auto n = reader.read(std::span(buffer).first(want));
    if (!n.ok()) return base::fail(n.take_error());
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace

base::Result<std::string> read_member(const Archive& archive, std::size_t index, std::uint64_t max_output) {
  auto reader = archive.open_member(index, max_output);
  if (!reader.ok()) return base::fail(reader.take_error());
  auto bytes = read_up_to(*reader, max_output);
  if (!bytes.ok()) return bytes;
  // At the cap: the member must end here, or it is over the cap.
  std::byte probe{};
  if (auto rest = reader->read(std::span(&probe, 1)); !rest.ok()) return base::fail(rest.take_error());
  return bytes;
}

base::Result<std::string> read_member_prefix(const Archive& archive, std::size_t index, std::size_t limit) {
  auto reader = archive.open_member(index, limit);
  if (!reader.ok()) return base::fail(reader.take_error());
  auto bytes = read_up_to(*reader, limit);
  if (!bytes.ok() || bytes->size() < archive.entries()[index].uncompressed_size) return bytes;
  // All the stated bytes are held: check that the member ends here with its CRC-32.
  std::byte probe{};
  if (auto rest = reader->read(std::span(&probe, 1)); !rest.ok()) return base::fail(rest.take_error());
  return bytes;
}

}  // namespace shared::zip
