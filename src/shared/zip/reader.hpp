#pragma once
// The ZIP reader shared by the container verifier, the archive search and the ZIP analysis.
//
// Opening an archive reads the end-of-central-directory record (and the ZIP64 records when they
// are present) and the central directory, checking every stated offset, size and count against
// the bytes that are really there; nothing is sized from a stated count. Member data is read only
// on request, through a MemberReader that decodes piece by piece, never produces more than the
// caller's output cap or the member's stated size, and checks the size and CRC-32 at the end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shared/zip/source.hpp"

namespace shared::zip {

// Compression methods the reader decodes (ZIP method numbers).
enum class Method : std::uint16_t {
  stored = 0,
  deflate = 8,
  deflate64 = 9,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

// One central directory entry. Sizes and offsets are the ZIP64 values where the entry has them.
struct Entry {
  // UTF-8: as stored when flag bit 11 is set; else from a valid Info-ZIP Unicode path field; else
  // as stored when a Unix or macOS archiver wrote valid UTF-8; else decoded from code page 437.
  std::string name;
  std::string raw_name;         // the name's bytes as stored in the central directory
  std::uint16_t flags = 0;      // general-purpose bit flags
  std::uint16_t method = 0;     // compression method number (see Method)
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool duplicate_name = false;  // another entry of the archive has the same name

  bool utf8_name() const { return (flags & (1u << 11)) != 0; }
  // Flag bit 0: the member's data is encrypted (it is never decrypted here).
  bool encrypted() const { return (flags & 1u) != 0; }
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class MemberReader;

class Archive {
 public:
  // Reads the end records and the central directory. Every failure is "invalid Zip archive: "
  // followed by what is wrong (no end record, multi-disk archive, a directory outside the file,
  // counts that disagree, a truncated entry, ...).
  static base::Result<Archive> open(std::shared_ptr<const Source> source);

  const std::vector<Entry>& entries() const { return entries_; }
  // The first entry named exactly `name` (bytes of the UTF-8 name, case counts).
  std::optional<std::size_t> find(std::string_view name) const;
  // Names that more than one entry carries, each once, in the order they first occur.
  std::vector<std::string> duplicate_names() const;

  // Checks the entry's local file header: its signature at the stated offset, the 30 fixed bytes,
  // and the name and extra field, all before the central directory. Returns the offset of the
  // member data. No member data is read.
  base::Result<std::uint64_t> check_local_header(std::size_t index) const;

  // Opens the member for reading. Fails for a bad local header, member data that runs into the
  // central directory or shares bytes with another entry (overlapping entries are a zip-bomb
  // device), an encrypted member or an unsupported method. Reading fails once more than
  // `max_output` bytes would be produced; a caller that streams without holding the bytes may pass
  // UINT64_MAX, since the member's stated size bounds the output as well.
  base::Result<MemberReader> open_member(std::size_t index, std::uint64_t max_output) const;

 private:
  Archive() = default;
  base::Status<> check_member_data(std::size_t index, std::uint64_t data_offset) const;
  std::shared_ptr<const Source> source_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> sorted_offsets_;  // local header offsets of all entries, ascending
  std::uint64_t central_directory_offset_ = 0;
};

class Decoder;

// The decoded bytes of one member, read in pieces. It holds the archive's source alive.
class MemberReader {
 public:
  MemberReader(MemberReader&&) noexcept;
  MemberReader& operator=(MemberReader&&) noexcept;
  ~MemberReader();

  // Fills up to out.size() bytes; 0 means the member ended with its stated size and CRC-32.
  // Errors: the decoder's own ("deflate data is corrupt: ...", "... ends early"), "member data is
  // longer than its stated size", "member is larger than the output cap of N bytes", "member data
  // is shorter than its stated size", "CRC-32 mismatch". After an error every call fails.
  base::Result<std::size_t> read(std::span<std::byte> out);
  std::uint64_t bytes_read() const { return produced_; }

 private:
  friend class Archive;
  MemberReader(std::unique_ptr<Decoder> decoder, const Entry& entry, std::uint64_t max_output);
  base::Status<> finish();

  std::unique_ptr<Decoder> decoder_;
  std::uint64_t stated_size_ = 0;
  std::uint32_t stated_crc_ = 0;
  std::uint64_t max_output_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  std::optional<std::string> error_;
  bool ended_ = false;
};

// The whole member, failing when it is longer than `max_output` bytes.
base::Result<std::string> read_member(const Archive& archive, std::size_t index, std::uint64_t max_output);

// The member's first `limit` bytes at most; a longer member is not an error (the rest is not
// decoded and its CRC-32 is not checked). A member that ends within the limit is checked whole.
base::Result<std::string> read_member_prefix(const Archive& archive, std::size_t index, std::size_t limit);

}  // namespace shared::zip
