#include "support/support_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace support {
namespace {

bool same_file(const struct stat& opened, const std::filesystem::path& other) {
  struct stat st {};
  return ::stat(other.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
}

}  // namespace

base::Status<std::string> write_support_output(const std::filesystem::path& destination, std::string_view bytes,
                                               std::span<const std::filesystem::path> untouchable,
                                               std::string_view refusal) {
  // Opened without truncating, so that the identity check comes before anything is changed.
  platform::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::fail("create destination: " + platform::errno_text(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return base::fail("create destination: " + platform::errno_text(errno));
  for (const std::filesystem::path& path : untouchable) {
    if (same_file(opened, path)) return base::fail(std::string(refusal));
  }
  if (::ftruncate(fd.get(), 0) != 0) return base::fail("create destination: " + platform::errno_text(errno));
  if (!platform::write_all(fd.get(), bytes)) return base::fail("write destination: " + platform::errno_text(errno));
  // Closed here so that its error is seen: a write the system deferred may fail only now.
  if (::close(fd.release()) != 0) return base::fail("write destination: " + platform::errno_text(errno));
  return base::Done{};
}

}  // namespace support
