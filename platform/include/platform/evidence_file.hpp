#pragma once
// Reading an evidence file without ever writing it: its size, its first bytes, and the whole file
// held read-only as one span.
//
// The open holds a file of at most kSnapshotLimitBytes as one copy read into memory and hashes that
// copy, so that the bytes examined are exactly the bytes hashed whatever happens to the file later.
// A larger file is mapped read-only rather than copied; other readers (the cross search) map every
// file. Passes that stream over the whole file (hashing, carving, exports) read it with `read_at`
// into one reused buffer, which is several times cheaper than touching every page of a fresh mapping.
//
// A mapped file that another process shrinks would fault (SIGBUS) on the next touch of a page past
// its new end. Every evidence mapping is therefore registered with a fault guard: a fault inside it
// replaces the pages from the fault to the end of the mapping with zero-filled pages and marks the
// evidence as changed; a fault anywhere else stays a crash. Whoever writes something derived from
// the evidence (an export, a report, a container, a save) calls `check_unchanged` before it starts
// and refuses with its error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The size and modification time of a file as the file system reports them.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The buffer size streaming passes should use with `read_at`.
inline constexpr std::size_t kStreamBufferBytes = std::size_t{4} << 20;

// The whole file, read-only for as long as it lives. Safe to share between threads.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  // The whole file as it was loaded.
  virtual std::span<const std::uint8_t> bytes() const = 0;
  // True when the bytes are a mapping of the file rather than a copy.
  virtual bool mapped() const = 0;

  // Copies the bytes from `offset` into `buffer` (a mapping's from the file with pread, a copy's from
  // itself) and returns the part of `buffer` filled: shorter than `buffer` only at the end of
  // `bytes()`. A mapped file found shorter than when it was loaded marks the evidence changed and
  // gives an error.
  virtual base::Result<std::span<const std::uint8_t>> read_at(std::uint64_t offset,
                                                                std::span<std::uint8_t> buffer) const = 0;

  // True once the file was seen to change while loaded: a fault in the mapping past a new end, a
  // short read, or a `check_unchanged` that found another size or modification time.
  virtual bool changed_while_open() const = 0;

  // Compares the file's size and modification time now with those taken when it was loaded;
  // a difference marks the evidence changed. The error says what differs, e.g.
  // "evidence file changed since it was opened (size 1000 -> 400 bytes); open it again".
  virtual base::Status<std::string> check_unchanged() const = 0;
};

// Calls `chunk` with consecutive pieces of the bytes from `begin` to `end` (clamped to the length),
// each read with `read_at` into `buffer`, which is sized to kStreamBufferBytes when empty and then
// reused. `chunk` gets the file offset of the piece and the piece; returning false stops early.
base::Status<std::string> stream_file_bytes(const FileBytes& file, std::uint64_t begin, std::uint64_t end,
                                            std::vector<std::uint8_t>& buffer,
                                            const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& chunk);

// The size the file system reports, or none.
std::optional<std::uint64_t> file_size_on_disk(const std::filesystem::path& path);

// Up to `max_bytes` from the start of the file; fewer when the file is shorter.
base::Result<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& path, std::size_t max_bytes);

// The whole file, mapped read-only under the fault guard. Only when the mapping cannot be made
// (an empty file, or the system refuses) are the bytes read into memory instead.
base::Result<std::shared_ptr<const FileBytes>> load_file_bytes(const std::filesystem::path& path);

// The largest evidence file the open holds as a copy in memory: 256 MiB.
inline constexpr std::uint64_t kSnapshotLimitBytes = std::uint64_t{256} << 20;

// The whole evidence file as the open holds it: at most kSnapshotLimitBytes long, one read-only copy
// in memory, so that what is examined and hashed stays what was read whatever happens to the file;
// longer, as `load_file_bytes` gives it. `mapped()` tells which.
base::Result<std::shared_ptr<const FileBytes>> load_evidence_bytes(const std::filesystem::path& path);

// A copy held in memory, for bytes that never came from a file: never changes.
std::shared_ptr<const FileBytes> make_file_bytes(std::vector<std::uint8_t> bytes);

}  // namespace platform
