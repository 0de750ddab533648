#pragma once
// An open PST file with its write transaction. begin_write rebuilds the allocation maps when the
// header says they are invalid, prepares the density list and marks the maps invalid while the
// transaction is open; finish_write marks them valid and writes the header and the density list.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "pst/ndb/header.hpp"
#include "pst/ndb/page.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {

// Lookup maps a PstFile lends out; this program never fills them.
using PstFileMap = std::map<std::uint64_t, std::uint64_t>;

class PstFile {
 public:
  virtual ~PstFile() = default;
  virtual IoStatus begin_write() = 0;
  virtual IoStatus finish_write() = 0;
  virtual PstFileMap& node_map() = 0;
  virtual PstFileMap& block_map() = 0;
};

// The pieces a PstFile is made of. The writer is the file opened for writing, or, when it could
// not be opened, the file's path as text (every write then fails with permission denied and that
// text). The density list is the page read from the file, or why reading it failed.
struct PstFileParts {
  std::variant<std::unique_ptr<ByteSink>, std::string> writer;
  std::unique_ptr<ByteSource> reader;
  PstHeader header;
  std::variant<DensityListPage, IoError> density_list;
};

std::unique_ptr<PstFile> make_pst_file(PstFileParts parts);

// Opens an existing PST file: read-only for reading, for writing without truncating (its failure is
// kept in the writer slot), reads and checks the header and reads the density list at 0x4200.
IoResult<std::unique_ptr<PstFile>> open_pst_file(const std::filesystem::path& path);

}  // namespace pst
