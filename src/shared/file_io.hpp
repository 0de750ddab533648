#pragma once
// Small file operations for per-user state files (settings, caches, marks, registers).

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shared {

// The whole of a small file (settings, marks, caches, custody segments), refused when it is larger
// than `max_bytes`. Evidence is never read this way: it is loaded by platform/evidence_file.hpp.
base::Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

struct ReplaceError {
  enum class Step { CreateFolder, WriteTemporary, Rename };
  Step step;
  std::filesystem::path where;  // the folder for CreateFolder, else the file
  std::string message;          // the system's error text
};

// Writes `bytes` to a new, uniquely named file beside `target` ("x.json" goes through
// "x.json.XXXXXX.tmp"), flushes it to disk and renames it over the target, creating missing parent
// folders first. A reader never sees a half-written target, and a failed write removes its
// temporary file.
base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same through a temporary file of the caller's naming (never followed when it is a link).
// Without `flush`, the data is not forced to disk before the rename (for caches that a crash may
// lose, whose readers refuse a damaged file), and an existing target is replaced by swapping names
// with it, which does not make the file system write the new data out at once.
base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::filesystem::path& temporary, bool flush = true);
// The same for a file written as consecutive pieces, none of them joined in memory first.
base::Status<ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::string_view> pieces,
                                                   const std::filesystem::path& temporary, bool flush = true);

}  // namespace shared
