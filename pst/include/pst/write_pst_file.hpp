#pragma once
// Writing a filled PstWriter to a new file: the store is built in memory, written to a file that
// must not exist yet, reopened, and completed by the write transaction (allocation maps, density
// list, header) behind a PstFileLock.

#include <filesystem>
#include <optional>
#include <string>

#include "pst/errors.hpp"
#include "pst/pst_file.hpp"
#include "pst/writer/content/pst_writer.hpp"

namespace pst {

// Holds an open PstFile; flush finishes the file, and releasing the lock flushes once more.
class PstFileLock {
 public:
  explicit PstFileLock(PstFile& file) : file_(&file) {}
  ~PstFileLock();
  PstFileLock(const PstFileLock&) = delete;
  PstFileLock& operator=(const PstFileLock&) = delete;

  IoStatus flush();
  // Runs the releasing flush now and returns its result; the destructor then does nothing.
  IoStatus release();

 private:
  PstFile* file_;
};

// The display name a file path gives the store: its final component without the extension.
std::optional<std::string> store_name_from_path(const std::filesystem::path& path);

IoStatus write_pst_file(PstWriter writer, const std::filesystem::path& path);

}  // namespace pst
