#include "shared/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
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

namespace {

base::Status<ReplaceError> create_parent_folder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  if (folder.empty()) return base::Done{};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(ReplaceError{ReplaceError::Step::CreateFolder, folder, ec.message()});
  return base::Done{};
}

// Puts the closed temporary file in the place of an existing regular file `target` by swapping the
// two names atomically, then deletes the old file under the temporary name. Unlike a rename over the
// target, this does not make some file systems write the new data out at once (they do that on a
// rename over a file, for writers who never flush). False when there is no such target or the file
// system cannot swap; nothing has changed then.
bool swap_into_place(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
  ::unlink(temporary.c_str());
  return true;
}

// Writes `pieces` one after the other to the open temporary file, closes it and puts it in the place
// of `target`: without `flush` by swapping names where it can, otherwise by a rename.
base::Status<ReplaceError> write_and_rename(Fd fd, const std::filesystem::path& temporary,
                                            const std::filesystem::path& target,
                                            std::span<const std::string_view> pieces, bool flush) {
  using Step = ReplaceError::Step;
  for (const std::string_view piece : pieces) {
    if (!platform::write_all(fd.get(), piece)) {
      return base::fail(ReplaceError{Step::WriteTemporary, temporary, errno_text(errno)});
    }
  }
  if ((flush && ::fsync(fd.get()) != 0) || ::close(fd.release()) != 0) {
    return base::fail(ReplaceError{Step::WriteTemporary, temporary, errno_text(errno)});
  }
  if (!flush && swap_into_place(temporary, target)) return base::Done{};
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return base::fail(ReplaceError{Step::Rename, target, errno_text(errno)});
  }
  return base::Done{};
}

}  // namespace

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  if (auto made = create_parent_folder(target); !made.ok()) return made;
  // A new file of its own name: an existing file or link beside the target is never opened.
  std::string name = target.string() + ".XXXXXX.tmp";
  Fd fd(::mkostemps(name.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return base::fail(ReplaceError{ReplaceError::Step::WriteTemporary, target, errno_text(errno)});
  const std::filesystem::path temporary(name);
  auto written = write_and_rename(std::move(fd), temporary, target, std::span<const std::string_view>(&bytes, 1), true);
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::filesystem::path& temporary, bool flush) {
  return replace_file_atomically(target, std::span<const std::string_view>(&bytes, 1), temporary, flush);
}

base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::string_view> pieces,
                                                   const std::filesystem::path& temporary, bool flush) {
  if (auto made = create_parent_folder(target); !made.ok()) return made;
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::fail(ReplaceError{ReplaceError::Step::WriteTemporary, temporary, errno_text(errno)});
  return write_and_rename(std::move(fd), temporary, target, pieces, flush);
}

}  // namespace shared
