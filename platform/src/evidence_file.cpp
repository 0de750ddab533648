#include "platform/evidence_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace platform {
namespace {

class CopiedBytes final : public FileBytes {
 public:
  explicit CopiedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }
  bool mapped() const override { return false; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class MappedBytes final : public FileBytes {
 public:
  MappedBytes(void* base, std::size_t length) : base_(base), length_(length) {}
  ~MappedBytes() override { ::munmap(base_, length_); }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(base_), length_}; }
  bool mapped() const override { return true; }

 private:
  void* base_;
  std::size_t length_;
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

bool on_read_only_mount(int fd) {
  struct statvfs info {};
  return ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

std::shared_ptr<const FileBytes> try_map(int fd, std::uint64_t length) {
  if (length == 0 || length > SIZE_MAX || !on_read_only_mount(fd)) return nullptr;
  void* base = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  return std::make_shared<MappedBytes>(base, static_cast<std::size_t>(length));
}

}  // namespace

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

base::Result<std::shared_ptr<const FileBytes>> load_file_bytes(const std::filesystem::path& path,
                                                               std::uint64_t map_above) {
  base::Result<int> opened = open_for_reading(path);
  if (!opened) return base::fail(opened.error());
  const UniqueFd fd(*opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::fail(errno_text(errno));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length > map_above) {
    if (std::shared_ptr<const FileBytes> mapped = try_map(fd.get(), length)) return mapped;
  }
  if (length > SIZE_MAX) return base::fail(std::string("file too large for memory"));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  base::Result<std::size_t> n = read_fully(fd.get(), bytes);
  if (!n) return base::fail(n.error());
  // A file that shrank since its size was taken yields what it still holds.
  bytes.resize(*n);
  return make_file_bytes(std::move(bytes));
}

std::shared_ptr<const FileBytes> make_file_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<CopiedBytes>(std::move(bytes));
}

}  // namespace platform
