#pragma once
// Builds a version 4 OLE compound file (4096-byte sectors) in memory: storages and streams created by
// path, then laid out at once. Streams under 4096 bytes go to the mini stream in 64-byte mini
// sectors; larger streams take whole sectors; the FAT grows past the header's 109 DIFAT slots into
// DIFAT sectors, so streams of any size a 32-bit sector number reaches fit. Each storage's children
// form a balanced red-black tree in the sibling order of the directory structures.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/compound_file.hpp"
#include "base/result.hpp"

namespace attachments::cfb {

class CompoundFileWriter {
 public:
  CompoundFileWriter();

  // Paths are absolute: "/" then the names from the root joined by "/". The parent storage must
  // exist and the name must be new within it and at most 31 UTF-16 code units long.
  base::Status<> create_storage(std::string_view path);
  base::Status<> create_stream(std::string_view path, std::vector<std::uint8_t> bytes);

  // The whole file.
  base::Result<std::vector<std::uint8_t>> build() const;

 private:
  struct Node {
    DirectoryEntry entry;
    std::vector<std::uint32_t> children;
    std::vector<std::uint8_t> data;
  };
  base::Result<std::uint32_t> add(std::string_view path, ObjectType type);
  std::vector<Node> nodes_;  // the root first
};

}  // namespace attachments::cfb
