#include "attachments/compound_file_reader.hpp"

#include "attachments/little_endian.hpp"

#include <utility>

namespace attachments::cfb {

namespace {


std::string invalid(const std::string& what) { return "Invalid CFB file (" + what + ")"; }

struct Sectors {
  std::span<const std::uint8_t> bytes;
  std::uint64_t size = 0;
  std::uint64_t count = 0;  // whole or partial sectors after the header sector

  // The sector's bytes, or nothing when it does not lie wholly inside the file.
  std::span<const std::uint8_t> at(std::uint32_t sector) const {
    const std::uint64_t start = (static_cast<std::uint64_t>(sector) + 1) * size;
    if (sector > kMaxRegularSector || start + size > bytes.size()) return {};
    return bytes.subspan(start, size);
  }
};

}  // namespace

base::Result<CompoundFileReader> CompoundFileReader::open(std::span<const std::uint8_t> bytes) {
  auto header = decode_header(bytes);
  if (!header) return base::fail(header.error());
  const Header& h = *header;
  CompoundFileReader reader;
  const Sectors sectors{bytes, h.sector_size(),
                        (bytes.size() + h.sector_size() - 1) / h.sector_size() - 1};
  const std::uint64_t per_sector = sectors.size / 4;

  // Sector numbers of the FAT: the header's 109, then the DIFAT chain (last slot of each DIFAT
  // sector links to the next). Every listed FAT sector must exist, so the list is bounded by the file.
  std::vector<std::uint32_t> fat_sectors;
  for (std::uint32_t sector : h.difat) {
    if (sector != kFreeSector) fat_sectors.push_back(sector);
  }
  std::uint32_t difat = h.first_difat_sector;
  for (std::uint64_t steps = 0; difat != kEndOfChain && difat != kFreeSector; ++steps) {
    if (steps > sectors.count) return base::fail(invalid("the DIFAT chain is cyclic"));
    const auto data = sectors.at(difat);
    if (data.empty()) return base::fail(invalid("DIFAT sector " + std::to_string(difat) + " lies outside the file"));
    for (std::uint64_t i = 0; i + 1 < per_sector; ++i) {
      const std::uint32_t sector = le32(data, 4 * i);
      if (sector != kFreeSector) fat_sectors.push_back(sector);
    }
    difat = le32(data, 4 * (per_sector - 1));
  }
  if (fat_sectors.size() > sectors.count) return base::fail(invalid("more FAT sectors are listed than the file holds"));
  std::vector<std::uint32_t> fat;
  for (std::uint32_t sector : fat_sectors) {
    const auto data = sectors.at(sector);
    if (data.empty()) return base::fail(invalid("FAT sector " + std::to_string(sector) + " lies outside the file"));
    for (std::uint64_t i = 0; i < per_sector; ++i) fat.push_back(le32(data, 4 * i));
  }

  // The directory: the chain from the first directory sector, 128-byte entries.
  std::uint32_t sector = h.first_directory_sector;
  for (std::uint64_t steps = 0; sector != kEndOfChain; ++steps) {
    if (steps > sectors.count) return base::fail(invalid("the directory chain is cyclic"));
    const auto data = sectors.at(sector);
    if (data.empty()) {
      return base::fail(invalid("directory sector " + std::to_string(sector) + " lies outside the file"));
    }
    for (std::uint64_t at = 0; at + kDirectoryEntrySize <= data.size(); at += kDirectoryEntrySize) {
      reader.directory_.push_back(decode_directory_entry(data.subspan(at).first<kDirectoryEntrySize>()));
    }
    if (sector >= fat.size()) return base::fail(invalid("directory sector " + std::to_string(sector) + " has no FAT entry"));
    sector = fat[sector];
  }
  if (reader.directory_.empty() || reader.directory_[0].type != ObjectType::Root) {
    return base::fail(invalid("the first directory entry is not the root storage"));
  }

  // The storage tree, walked without recursion. Each storage's children form a binary tree of
  // siblings; they are visited in order (left, self, right) and each storage's own children follow
  // it. An entry reached twice (a loop or a shared subtree) makes the file invalid.
  const std::size_t count = reader.directory_.size();
  std::vector<bool> seen(count, false);
  reader.parent_.assign(count, kNoStream);
  auto check = [&](std::uint32_t id) -> base::Status<> {
    if (id >= count) return base::fail(invalid("directory reference " + std::to_string(id) + " is outside the directory"));
    if (seen[id]) return base::fail(invalid("directory entry " + std::to_string(id) + " is reached twice"));
    seen[id] = true;
    return base::Done{};
  };
  seen[0] = true;
  // Work items: a sibling-tree node still to expand (with its storage), or an entry to emit.
  struct Item {
    std::uint32_t id;
    std::uint32_t storage;
    bool expand;
  };
  std::vector<Item> stack;
  reader.order_.push_back(0);
  if (reader.directory_[0].child != kNoStream) stack.push_back({reader.directory_[0].child, 0, true});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (!item.expand) {
      reader.order_.push_back(item.id);
      const DirectoryEntry& e = reader.directory_[item.id];
      if (e.type == ObjectType::Storage && e.child != kNoStream) {
        // Children are emitted before the right siblings still on the stack.
        stack.push_back({e.child, item.id, true});
      }
      continue;
    }
    if (auto ok = check(item.id); !ok) return base::fail(ok.error());
    const DirectoryEntry& e = reader.directory_[item.id];
    if (e.type != ObjectType::Storage && e.type != ObjectType::Stream) {
      return base::fail(invalid("directory entry " + std::to_string(item.id) + " is neither a storage nor a stream"));
    }
    reader.parent_[item.id] = item.storage;
    if (e.right != kNoStream) stack.push_back({e.right, item.storage, true});
    stack.push_back({item.id, item.storage, false});
    if (e.left != kNoStream) stack.push_back({e.left, item.storage, true});
  }
  return reader;
}

const DirectoryEntry& CompoundFileReader::entry(std::size_t walk_index) const {
  return directory_[order_[walk_index]];
}

std::string CompoundFileReader::path(std::size_t walk_index) const {
  std::uint32_t id = order_[walk_index];
  if (id == 0) return "/";
  std::vector<std::string> names;
  while (id != 0 && id != kNoStream) {
    names.push_back(directory_[id].name_utf8());
    id = parent_[id];
  }
  std::string text;
  for (auto it = names.rbegin(); it != names.rend(); ++it) text += "/" + *it;
  return text;
}

}  // namespace attachments::cfb
