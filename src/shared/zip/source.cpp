#include "shared/zip/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/text.hpp"

namespace shared::zip {

namespace {

bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  base::Status<> read_at(std::uint64_t offset, std::span<std::byte> out) const override {
    if (!range_inside(offset, out.size(), bytes_.size())) return base::fail("read past the end of the archive");
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return base::Done{};
  }

 private:
  std::span<const std::byte> bytes_;
};

class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  base::Status<> read_at(std::uint64_t offset, std::span<std::byte> out) const override {
    if (!range_inside(offset, out.size(), size_)) return base::fail("read past the end of the archive");
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(std::string("read archive: ") + std::strerror(errno));
      }
      // The file shrank after it was opened.
      if (n == 0) return base::fail("read archive: the file ended early");
      done += static_cast<std::size_t>(n);
    }
    return base::Done{};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::shared_ptr<const Source> memory_source(std::span<const std::byte> bytes) {
  return std::make_shared<MemorySource>(bytes);
}

base::Result<std::shared_ptr<const Source>> open_file_source(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto failure = [&] { return base::fail("open " + path_to_utf8(path) + ": " + std::strerror(errno)); };
  if (fd < 0) return failure();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto f = failure();
    ::close(fd);
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail("open " + path_to_utf8(path) + ": not a regular file");
  }
  return std::shared_ptr<const Source>(std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace shared::zip
