#pragma once
// Writing a PST file: a writer bound to a new file from the start receives its folders and messages,
// then the end of the store (folder tables, template nodes, B-trees, header) is written, the file is
// reopened and completed by the write transaction (allocation maps, density list, header) behind a
// PstFileLock. A store that fails at any step is removed, never left behind as a file.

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

// A writer bound to `path`, which must not exist yet (an existing file is never replaced).
IoResult<PstWriter> create_pst_writer(const std::filesystem::path& path);

// Completes the store of a writer made by create_pst_writer. Without a display name the store is
// named after the file.
IoStatus write_pst_file(PstWriter writer);

}  // namespace pst
