#include "shared/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file_descriptor.hpp"

namespace shared {
namespace {

using platform::errno_text;
using Fd = platform::UniqueFd;

}  // namespace

base::Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return base::fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return base::fail("file too large");
  // Room for the size the file has now, so that the text is never reallocated while it is read.
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return base::fail("file too large");
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return replace_file_atomically(target, bytes, temporary);
}

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::filesystem::path& temporary, bool flush) {
  return replace_file_atomically(target, std::span<const std::string_view>(&bytes, 1), temporary, flush);
}

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::string_view> pieces,
                                                   const std::filesystem::path& temporary, bool flush) {
  using Step = ReplaceError::Step;
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::fail(ReplaceError{Step::CreateFolder, folder, ec.message()});
  }
  {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return base::fail(ReplaceError{Step::WriteTemporary, temporary, errno_text(errno)});
    for (const std::string_view piece : pieces) {
      if (!platform::write_all(fd.get(), piece)) {
        return base::fail(ReplaceError{Step::WriteTemporary, temporary, errno_text(errno)});
      }
    }
    if ((flush && ::fsync(fd.get()) != 0) || ::close(fd.release()) != 0) {
      return base::fail(ReplaceError{Step::WriteTemporary, temporary, errno_text(errno)});
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return base::fail(ReplaceError{Step::Rename, target, errno_text(errno)});
  }
  return base::Done{};
}

}  // namespace shared
