#pragma once
// Writes compound files for tests: storages and empty streams, a balanced sibling tree per storage,
// FAT and directory sectors, and optionally free sectors after them to give the file a size.
// Version 3 (512-byte sectors) by default, version 4 (4096-byte sectors) on request.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "attachments/compound_file.hpp"

namespace attachments::testing {

struct CfbPath {
  std::string path;  // "Macros/VBA"; a parent storage is listed before what it holds
  bool storage = false;
};

struct CfbLayout {
  std::uint16_t sector_shift = 9;     // 9: version 3, 12: version 4
  std::uint32_t free_sectors = 0;     // unused sectors after the directory
};

inline std::vector<std::uint8_t> write_compound_file(const std::vector<CfbPath>& paths, CfbLayout layout = {}) {
  using namespace attachments::cfb;
  std::vector<DirectoryEntry> entries(1);
  (void)entries[0].set_name("Root Entry");
  entries[0].type = ObjectType::Root;
  std::vector<std::vector<std::uint32_t>> children(1);
  std::vector<std::string> full_paths{""};
  for (const CfbPath& p : paths) {
    const std::size_t slash = p.path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? "" : p.path.substr(0, slash);
    const auto parent = static_cast<std::uint32_t>(
        std::find(full_paths.begin(), full_paths.end(), parent_path) - full_paths.begin());
    DirectoryEntry e;
    (void)e.set_name(slash == std::string::npos ? p.path : p.path.substr(slash + 1));
    e.type = p.storage ? ObjectType::Storage : ObjectType::Stream;
    e.stream_size = 0;
    entries.push_back(e);
    full_paths.push_back(p.path);
    children.emplace_back();
    children[parent].push_back(static_cast<std::uint32_t>(entries.size() - 1));
  }
  // Each storage's children as a balanced binary tree in sibling order.
  std::function<std::uint32_t(std::vector<std::uint32_t>&, std::size_t, std::size_t)> build =
      [&](std::vector<std::uint32_t>& ids, std::size_t from, std::size_t to) -> std::uint32_t {
    if (from >= to) return kNoStream;
    const std::size_t middle = (from + to) / 2;
    entries[ids[middle]].left = build(ids, from, middle);
    entries[ids[middle]].right = build(ids, middle + 1, to);
    return ids[middle];
  };
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::sort(children[i].begin(), children[i].end(),
              [&](std::uint32_t a, std::uint32_t b) { return compare_entry_names(entries[a], entries[b]) < 0; });
    entries[i].child = build(children[i], 0, children[i].size());
  }

  const std::size_t sector_size = std::size_t{1} << layout.sector_shift;
  const std::uint32_t entries_per_sector = static_cast<std::uint32_t>(sector_size / kDirectoryEntrySize);
  const std::uint32_t fat_per_sector = static_cast<std::uint32_t>(sector_size / 4);
  const std::uint32_t directory_sectors =
      static_cast<std::uint32_t>((entries.size() + entries_per_sector - 1) / entries_per_sector);
  std::uint32_t fat_sectors = 1;
  while (fat_sectors * fat_per_sector < fat_sectors + directory_sectors + layout.free_sectors) ++fat_sectors;
  if (fat_sectors > kHeaderDifatEntries) return {};  // would need DIFAT sectors, which this writer does not write
  Header header;
  header.sector_shift = layout.sector_shift;
  header.major_version = layout.sector_shift == 12 ? 4 : 3;
  header.fat_sectors = fat_sectors;
  header.first_directory_sector = fat_sectors;
  header.difat.fill(kFreeSector);
  for (std::uint32_t i = 0; i < fat_sectors; ++i) header.difat[i] = i;

  std::vector<std::uint32_t> fat(fat_sectors * fat_per_sector, kFreeSector);
  for (std::uint32_t i = 0; i < fat_sectors; ++i) fat[i] = kFatSector;
  for (std::uint32_t i = 0; i < directory_sectors; ++i) {
    fat[fat_sectors + i] = i + 1 == directory_sectors ? kEndOfChain : fat_sectors + i + 1;
  }
  const auto head = encode_header(header);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.resize(sector_size, 0);
  for (std::uint32_t value : fat) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  entries.resize(directory_sectors * entries_per_sector);
  for (const DirectoryEntry& e : entries) {
    const auto bytes = encode_directory_entry(e);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.resize(out.size() + layout.free_sectors * sector_size, 0);
  return out;
}

}  // namespace attachments::testing
