#include "shared/zip/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.hpp"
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
  // Takes ownership of `fd`.
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const override { return size_; }
  base::Status<> read_at(std::uint64_t offset, std::span<std::byte> out) const override {
    if (!range_inside(offset, out.size(), size_)) return base::fail("read past the end of the archive");
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail("read archive: " + platform::errno_text(errno));
      }
      // The file shrank after it was opened.
      if (n == 0) return base::fail("read archive: the file ended early");
      done += static_cast<std::size_t>(n);
    }
    return base::Done{};
  }

 private:
  platform::UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace

std::shared_ptr<const Source> memory_source(std::span<const std::byte> bytes) {
  return std::make_shared<MemorySource>(bytes);
}

base::Result<std::shared_ptr<const Source>> open_file_source(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const auto failure = [&](const std::string& why) { return base::fail("open " + path_to_utf8(path) + ": " + why); };
  if (!fd.valid()) return failure(platform::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(platform::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return std::shared_ptr<const Source>(std::make_shared<FileSource>(fd.release(), size));
}

}  // namespace shared::zip
