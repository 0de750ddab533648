#include "support/support_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

bool same_file(const struct stat& opened, const std::filesystem::path& other) {
  struct stat st {};
  return ::stat(other.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close gives (a write the system deferred may fail here).
  int close_now() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

base::Status<std::string> write_support_output(const std::filesystem::path& destination, std::string_view bytes,
                                               std::span<const std::filesystem::path> untouchable,
                                               std::string_view refusal) {
  // Opened without truncating, so that the identity check comes before anything is changed.
  Descriptor fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::fail("create destination: " + system_error_text(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return base::fail("create destination: " + system_error_text(errno));
  for (const std::filesystem::path& path : untouchable) {
    if (same_file(opened, path)) return base::fail(std::string(refusal));
  }
  if (::ftruncate(fd.get(), 0) != 0) return base::fail("create destination: " + system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail("write destination: " + system_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (fd.close_now() != 0) return base::fail("write destination: " + system_error_text(errno));
  return base::Done{};
}

}  // namespace support
