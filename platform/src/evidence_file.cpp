#include "platform/evidence_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "mapping_guard.hpp"
#include "platform/file_descriptor.hpp"

namespace platform {
namespace {

FileStamp stamp_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Fresh memory for a copy: an anonymous mapping, unmapped whole when dropped.
struct UnmapCopy {
  std::size_t length = 0;
  void operator()(std::uint8_t* at) const {
    if (at != nullptr) ::munmap(at, length);
  }
};
using CopyBytes = std::unique_ptr<std::uint8_t[], UnmapCopy>;

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Memory for a copy of `length` bytes, none when the system refuses (or for no bytes). Every fresh
// page costs a fault, dear on a virtual machine; huge pages, where the system offers them, cut their
// number 512-fold, and only an area that starts on a huge-page boundary gets them throughout, so the
// area is cut out of a larger one at that boundary. The kernel hands the pages over zeroed; nothing
// here fills them before the copy.
CopyBytes allocate_copy(std::size_t length) {
  if (length == 0) return CopyBytes(nullptr, UnmapCopy{});
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t mapped = (length + page - 1) / page * page;
  if (mapped > SIZE_MAX - kHugePageBytes) return CopyBytes(nullptr, UnmapCopy{});
  void* area = ::mmap(nullptr, mapped + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return CopyBytes(nullptr, UnmapCopy{});
  auto* const start = static_cast<std::uint8_t*>(area);
  auto* const aligned = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1});
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + mapped + kHugePageBytes - (aligned + mapped));
  if (tail != 0) ::munmap(aligned + mapped, tail);
  ::madvise(aligned, mapped, MADV_HUGEPAGE);
  return CopyBytes(aligned, UnmapCopy{mapped});
}

// The bytes of the whole file, mapped or held in memory, with the descriptor they came from (none
// for bytes that never came from a file) and the file's size and modification time at load.
class LoadedFile final : public FileBytes {
 public:
  // Bytes in memory.
  LoadedFile(CopyBytes copy, std::size_t length, UniqueFd fd, FileStamp stamp)
      : copy_(std::move(copy)), data_(copy_.get()), length_(length), fd_(std::move(fd)), stamp_(stamp) {}
  // A guarded mapping of `length` bytes at `base`.
  LoadedFile(void* base, std::size_t length, UniqueFd fd, FileStamp stamp)
      : data_(static_cast<const std::uint8_t*>(base)), length_(length), fd_(std::move(fd)), stamp_(stamp) {}
  ~LoadedFile() override {
    if (guard_slot_) mapping_guard::release(*guard_slot_);
    if (copy_ == nullptr && data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), length_);
  }
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;

  // Registers the mapping with the fault guard; false when no guard slot is free.
  bool guard() {
    guard_slot_ = mapping_guard::guard(data_, length_, &changed_);
    return guard_slot_.has_value();
  }

  std::span<const std::uint8_t> bytes() const override { return {data_, length_}; }
  bool mapped() const override { return copy_ == nullptr && data_ != nullptr; }
  bool changed_while_open() const override { return changed_.load(std::memory_order_acquire); }

  base::Result<std::span<const std::uint8_t>> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    if (offset >= length_) return std::span<const std::uint8_t>();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - offset));
    // A copy is read from itself: what streams is what was loaded (and hashed), whatever the file holds now.
    if (copy_ != nullptr || fd_.get() < 0) {
      std::memcpy(buffer.data(), data_ + offset, wanted);
      return std::span<const std::uint8_t>(buffer.data(), wanted);
    }
    std::size_t done = 0;
    while (done < wanted) {
      const ssize_t n = ::pread(fd_.get(), buffer.data() + done, wanted - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(errno_text(errno));
      }
      if (n == 0) {
        changed_.store(true, std::memory_order_release);
        return base::fail("evidence file changed while open: it now ends at byte " + std::to_string(offset + done) +
                          " of " + std::to_string(length_) + "; open it again");
      }
      done += static_cast<std::size_t>(n);
    }
    return std::span<const std::uint8_t>(buffer.data(), wanted);
  }

  base::Status<std::string> check_unchanged() const override {
    if (fd_.get() < 0) return base::Done{};
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return base::fail("evidence file cannot be checked: " + errno_text(errno));
    const FileStamp now = stamp_of(info);
    if (now != stamp_) changed_.store(true, std::memory_order_release);
    if (!changed_while_open()) return base::Done{};
    std::string what;
    if (now.size != stamp_.size) {
      what = "size " + std::to_string(stamp_.size) + " -> " + std::to_string(now.size) + " bytes";
    } else if (now.modified_ns != stamp_.modified_ns) {
      what = "modification time differs";
    } else {
      what = "it was shortened while open";
    }
    return base::fail("evidence file changed since it was opened (" + what + "); open it again");
  }

 private:
  CopyBytes copy_;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  UniqueFd fd_;
  FileStamp stamp_;
  std::optional<std::size_t> guard_slot_;
  mutable std::atomic<bool> changed_{false};
};

// A descriptor for reading a regular file, or the system's error text. The open does not wait
// (a named pipe would block it until a writer came), and anything but a regular file is refused:
// a pipe or a device could hang the read or never end.
base::Result<int> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::fail(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    return base::fail(folder ? errno_text(EISDIR) : std::string("not a regular file"));
  }
  return fd;
}

// Reads until `out` is full or the file ends; returns the number of bytes read.
base::Result<std::size_t> read_fully(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A file opened for loading whole: its descriptor, and its size and modification time.
struct OpenedFile {
  UniqueFd fd;
  FileStamp stamp;
};

base::Result<OpenedFile> open_whole_file(const std::filesystem::path& path) {
  base::Result<int> opened = open_for_reading(path);
  if (!opened) return base::fail(opened.error());
  UniqueFd fd(*opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::fail(errno_text(errno));
  const FileStamp stamp = stamp_of(info);
  if (stamp.size > SIZE_MAX) return base::fail(std::string("file too large for this system"));
  // Streaming passes read the file front to back; enumeration follows the file's own order too.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return OpenedFile{std::move(fd), stamp};
}

// The whole file read into fresh memory from its freshly opened descriptor; the memory is made
// read-only once filled. A file that shrank since its size was taken yields what it still holds.
base::Result<std::shared_ptr<const FileBytes>> read_copy(OpenedFile file) {
  const auto length = static_cast<std::size_t>(file.stamp.size);
  CopyBytes copy = allocate_copy(length);
  if (length > 0 && copy == nullptr) return base::fail(errno_text(ENOMEM));
  base::Result<std::size_t> done = read_fully(file.fd.get(), std::span(copy.get(), length));
  if (!done) return base::fail(done.error());
  if (length > 0) ::mprotect(copy.get(), length, PROT_READ);
  return std::shared_ptr<const FileBytes>(std::make_shared<LoadedFile>(std::move(copy), *done, std::move(file.fd), file.stamp));
}

// The file mapped read-only under the fault guard; read into memory when that cannot be made.
base::Result<std::shared_ptr<const FileBytes>> map_or_read(const std::filesystem::path& path, OpenedFile file) {
  const auto length = static_cast<std::size_t>(file.stamp.size);
  if (length > 0) {
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
    if (base != MAP_FAILED) {
      ::madvise(base, length, MADV_SEQUENTIAL);
      auto mapped = std::make_shared<LoadedFile>(base, length, std::move(file.fd), file.stamp);
      if (mapped->guard()) return std::shared_ptr<const FileBytes>(std::move(mapped));
      // Without a guard the mapping is unsafe; fall back to a copy read from a new descriptor.
      mapped.reset();
      base::Result<int> reopened = open_for_reading(path);
      if (!reopened) return base::fail(reopened.error());
      file.fd = UniqueFd(*reopened);
    }
  }
  return read_copy(std::move(file));
}

}  // namespace

base::Status<std::string> stream_file_bytes(const FileBytes& file, std::uint64_t begin, std::uint64_t end,
                                            std::vector<std::uint8_t>& buffer,
                                            const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& chunk) {
  end = std::min<std::uint64_t>(end, file.bytes().size());
  if (buffer.empty()) buffer.resize(kStreamBufferBytes);
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    base::Result<std::span<const std::uint8_t>> piece = file.read_at(at, std::span(buffer).first(want));
    if (!piece) return base::fail(piece.error());
    if (piece->empty()) break;
    if (!chunk(at, *piece)) break;
    at += piece->size();
  }
  return base::Done{};
}

std::optional<std::uint64_t> file_size_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

base::Result<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& path, std::size_t max_bytes) {
  base::Result<int> opened = open_for_reading(path);
  if (!opened) return base::fail(opened.error());
  const UniqueFd fd(*opened);
  std::vector<std::uint8_t> bytes(max_bytes);
  base::Result<std::size_t> n = read_fully(fd.get(), bytes);
  if (!n) return base::fail(n.error());
  bytes.resize(*n);
  return bytes;
}

base::Result<std::shared_ptr<const FileBytes>> load_file_bytes(const std::filesystem::path& path) {
  base::Result<OpenedFile> file = open_whole_file(path);
  if (!file) return base::fail(file.error());
  return map_or_read(path, std::move(*file));
}

base::Result<std::shared_ptr<const FileBytes>> load_evidence_bytes(const std::filesystem::path& path) {
  base::Result<OpenedFile> file = open_whole_file(path);
  if (!file) return base::fail(file.error());
  if (file->stamp.size <= kSnapshotLimitBytes) return read_copy(std::move(*file));
  return map_or_read(path, std::move(*file));
}

std::shared_ptr<const FileBytes> make_file_bytes(std::vector<std::uint8_t> bytes) {
  CopyBytes copy = allocate_copy(bytes.size());
  if (!bytes.empty() && copy == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return std::make_shared<LoadedFile>(std::move(copy), bytes.size(), UniqueFd(), FileStamp{});
}

}  // namespace platform
