#pragma once
// Reads the directory of an OLE compound file held in memory: header, DIFAT, FAT and directory
// chain, each sector number checked against the bytes present and each chain bounded, then the
// storage tree from the root entry. No stream content is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "attachments/compound_file.hpp"
#include "base/result.hpp"

namespace attachments::cfb {

class CompoundFileReader {
 public:
  // Fails with the header's texts or "Invalid CFB file (...)" naming the broken structure: a
  // sector outside the file, a cyclic chain, a directory reference outside the directory or an
  // entry reached twice.
  static base::Result<CompoundFileReader> open(std::span<const std::uint8_t> bytes);

  // Entries in walk order: the root first, then each storage's children in sibling order, each
  // followed by what lies below it.
  std::size_t entry_count() const { return order_.size(); }
  const DirectoryEntry& entry(std::size_t walk_index) const;
  // "/" for the root, else the names from the root joined by "/" with a leading "/".
  std::string path(std::size_t walk_index) const;

 private:
  CompoundFileReader() = default;
  std::vector<DirectoryEntry> directory_;
  std::vector<std::uint32_t> order_;   // directory ids in walk order
  std::vector<std::uint32_t> parent_;  // per directory id: the storage it sits in (kNoStream for the root)
};

}  // namespace attachments::cfb
