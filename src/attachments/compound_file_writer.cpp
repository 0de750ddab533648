#include "attachments/compound_file_writer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace attachments::cfb {
namespace {

constexpr std::uint16_t kSectorShift = 12;
constexpr std::size_t kSectorSize = std::size_t{1} << kSectorShift;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kEntriesPerSector = kSectorSize / 4;
constexpr std::size_t kDirectoryEntriesPerSector = kSectorSize / kDirectoryEntrySize;

std::uint64_t div_up(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit; }

void put32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

// Splits "/a/b/c" into its names; none for a path that is not absolute or holds an empty name.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end == at) return std::nullopt;
    names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Links `sorted[lo, hi)` as a balanced binary tree and returns its root. Only the deepest level of a
// tree taller than one node is red, which keeps the black height equal on every path.
std::uint32_t link_balanced(std::vector<DirectoryEntry>& entries, const std::vector<std::uint32_t>& sorted,
                            std::size_t lo, std::size_t hi, std::size_t depth, std::size_t deepest) {
  if (lo >= hi) return kNoStream;
  const std::size_t mid = lo + (hi - lo) / 2;
  DirectoryEntry& entry = entries[sorted[mid]];
  entry.left = link_balanced(entries, sorted, lo, mid, depth + 1, deepest);
  entry.right = link_balanced(entries, sorted, mid + 1, hi, depth + 1, deepest);
  entries[sorted[mid]].color = depth == deepest && depth > 0 ? Color::Red : Color::Black;
  return sorted[mid];
}

std::size_t tree_depth(std::size_t count) {
  std::size_t depth = 0;
  while ((std::size_t{2} << depth) - 1 < count) ++depth;
  return depth;
}

}  // namespace

CompoundFileWriter::CompoundFileWriter() {
  Node root;
  root.entry.type = ObjectType::Root;
  (void)root.entry.set_name("Root Entry");
  nodes_.push_back(std::move(root));
}

base::Result<std::uint32_t> CompoundFileWriter::add(std::string_view path, ObjectType type) {
  const std::optional<std::vector<std::string_view>> names = split_path(path);
  if (!names) return base::fail("not an absolute entry path: " + std::string(path));
  std::uint32_t parent = 0;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    DirectoryEntry probe;
    if (!probe.set_name((*names)[i]).ok()) return base::fail("no storage " + std::string((*names)[i]));
    const auto& children = nodes_[parent].children;
    const auto found = std::find_if(children.begin(), children.end(), [&](std::uint32_t id) {
      return compare_entry_names(nodes_[id].entry, probe) == 0;
    });
    if (found == children.end() || nodes_[*found].entry.type != ObjectType::Storage) {
      return base::fail("no storage " + std::string((*names)[i]));
    }
    parent = *found;
  }
  Node node;
  node.entry.type = type;
  if (auto named = node.entry.set_name(names->back()); !named.ok()) return base::fail(named.error());
  for (const std::uint32_t id : nodes_[parent].children) {
    if (compare_entry_names(nodes_[id].entry, node.entry) == 0) return base::fail("entry exists: " + std::string(path));
  }
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_[parent].children.push_back(id);
  nodes_.push_back(std::move(node));
  return id;
}

base::Status<> CompoundFileWriter::create_storage(std::string_view path) {
  auto added = add(path, ObjectType::Storage);
  if (!added.ok()) return base::fail(added.error());
  return base::Done{};
}

base::Status<> CompoundFileWriter::create_stream(std::string_view path, std::vector<std::uint8_t> bytes) {
  auto added = add(path, ObjectType::Stream);
  if (!added.ok()) return base::fail(added.error());
  nodes_[*added].data = std::move(bytes);
  return base::Done{};
}

base::Result<std::vector<std::uint8_t>> CompoundFileWriter::build() const {
  std::vector<DirectoryEntry> entries;
  entries.reserve(nodes_.size());
  for (const Node& node : nodes_) entries.push_back(node.entry);

  // Sibling trees.
  for (std::size_t id = 0; id < nodes_.size(); ++id) {
    std::vector<std::uint32_t> sorted = nodes_[id].children;
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_entry_names(entries[a], entries[b]) < 0;
    });
    entries[id].child = link_balanced(entries, sorted, 0, sorted.size(), 0, tree_depth(sorted.size()));
  }

  // Mini stream and mini FAT.
  std::vector<std::uint32_t> mini_fat;
  std::vector<std::uint32_t> large;  // node ids of streams in regular sectors
  for (std::size_t id = 1; id < nodes_.size(); ++id) {
    const Node& node = nodes_[id];
    if (node.entry.type != ObjectType::Stream) continue;
    entries[id].stream_size = node.data.size();
    if (node.data.empty()) {
      entries[id].start_sector = kEndOfChain;
    } else if (node.data.size() < kMiniStreamCutoff) {
      const auto first = static_cast<std::uint32_t>(mini_fat.size());
      const std::uint64_t count = div_up(node.data.size(), kMiniSectorSize);
      for (std::uint64_t k = 1; k < count; ++k) mini_fat.push_back(first + static_cast<std::uint32_t>(k));
      mini_fat.push_back(kEndOfChain);
      entries[id].start_sector = first;
    } else {
      large.push_back(static_cast<std::uint32_t>(id));
    }
  }
  const std::uint64_t mini_stream_bytes = mini_fat.size() * kMiniSectorSize;

  // Sector counts; the FAT and DIFAT sectors count themselves.
  const std::uint64_t directory_sectors = div_up(entries.size(), kDirectoryEntriesPerSector);
  const std::uint64_t mini_fat_sectors = div_up(mini_fat.size(), kEntriesPerSector);
  const std::uint64_t mini_stream_sectors = div_up(mini_stream_bytes, kSectorSize);
  std::uint64_t data_sectors = directory_sectors + mini_fat_sectors + mini_stream_sectors;
  for (const std::uint32_t id : large) data_sectors += div_up(nodes_[id].data.size(), kSectorSize);
  std::uint64_t fat_sectors = 0;
  std::uint64_t difat_sectors = 0;
  while (true) {
    const std::uint64_t fat = div_up(data_sectors + fat_sectors + difat_sectors, kEntriesPerSector);
    const std::uint64_t difat = fat > kHeaderDifatEntries ? div_up(fat - kHeaderDifatEntries, kEntriesPerSector - 1) : 0;
    if (fat == fat_sectors && difat == difat_sectors) break;
    fat_sectors = fat;
    difat_sectors = difat;
  }
  const std::uint64_t total = data_sectors + fat_sectors + difat_sectors;
  if (total > kMaxRegularSector) return base::fail(std::string("the streams need more sectors than a compound file holds"));

  std::vector<std::uint32_t> fat(fat_sectors * kEntriesPerSector, kFreeSector);
  std::uint32_t next = 0;
  const auto allocate = [&](std::uint64_t count, std::uint32_t mark) -> std::uint32_t {
    if (count == 0) return kEndOfChain;
    const std::uint32_t first = next;
    for (std::uint64_t k = 0; k < count; ++k, ++next) {
      fat[next] = mark != kFreeSector ? mark : (k + 1 < count ? next + 1 : kEndOfChain);
    }
    return first;
  };
  const std::uint32_t first_difat = allocate(difat_sectors, kDifatSector);
  const std::uint32_t first_fat = allocate(fat_sectors, kFatSector);
  const std::uint32_t first_directory = allocate(directory_sectors, kFreeSector);
  const std::uint32_t first_mini_fat = allocate(mini_fat_sectors, kFreeSector);
  entries[0].start_sector = allocate(mini_stream_sectors, kFreeSector);
  entries[0].stream_size = mini_stream_bytes;
  for (const std::uint32_t id : large) entries[id].start_sector = allocate(div_up(nodes_[id].data.size(), kSectorSize), kFreeSector);

  std::vector<std::uint8_t> out((total + 1) * kSectorSize, 0);
  const auto sector = [&](std::uint64_t number) { return out.data() + (number + 1) * kSectorSize; };

  Header header;
  header.major_version = 4;
  header.sector_shift = kSectorShift;
  header.directory_sectors = static_cast<std::uint32_t>(directory_sectors);
  header.fat_sectors = static_cast<std::uint32_t>(fat_sectors);
  header.first_directory_sector = first_directory;
  header.first_mini_fat_sector = first_mini_fat;
  header.mini_fat_sectors = static_cast<std::uint32_t>(mini_fat_sectors);
  header.first_difat_sector = first_difat;
  header.difat_sectors = static_cast<std::uint32_t>(difat_sectors);
  header.difat.fill(kFreeSector);
  for (std::uint64_t k = 0; k < fat_sectors; ++k) {
    const auto fat_sector = static_cast<std::uint32_t>(first_fat + k);
    if (k < kHeaderDifatEntries) {
      header.difat[k] = fat_sector;
      continue;
    }
    const std::uint64_t slot = k - kHeaderDifatEntries;
    put32(sector(first_difat + slot / (kEntriesPerSector - 1)) + (slot % (kEntriesPerSector - 1)) * 4, fat_sector);
  }
  for (std::uint64_t d = 0; d < difat_sectors; ++d) {
    std::uint8_t* s = sector(first_difat + d);
    const std::uint64_t used = std::min<std::uint64_t>(fat_sectors - kHeaderDifatEntries - d * (kEntriesPerSector - 1),
                                                       kEntriesPerSector - 1);
    for (std::uint64_t k = used; k < kEntriesPerSector - 1; ++k) put32(s + k * 4, kFreeSector);
    put32(s + (kEntriesPerSector - 1) * 4, d + 1 < difat_sectors ? static_cast<std::uint32_t>(first_difat + d + 1) : kEndOfChain);
  }
  const auto header_bytes = encode_header(header);
  std::copy(header_bytes.begin(), header_bytes.end(), out.begin());

  for (std::size_t k = 0; k < fat.size(); ++k) put32(sector(first_fat) + k * 4, fat[k]);
  for (std::size_t k = 0; k < directory_sectors * kDirectoryEntriesPerSector; ++k) {
    DirectoryEntry unused;
    const auto bytes = encode_directory_entry(k < entries.size() ? entries[k] : unused);
    std::copy(bytes.begin(), bytes.end(), sector(first_directory) + k * kDirectoryEntrySize);
  }
  for (std::size_t k = 0; k < mini_fat_sectors * kEntriesPerSector; ++k) {
    put32(sector(first_mini_fat) + k * 4, k < mini_fat.size() ? mini_fat[k] : kFreeSector);
  }
  for (std::size_t id = 1; id < nodes_.size(); ++id) {
    const std::vector<std::uint8_t>& data = nodes_[id].data;
    if (entries[id].type != ObjectType::Stream || data.empty()) continue;
    std::uint8_t* target = data.size() < kMiniStreamCutoff
                               ? sector(entries[0].start_sector) + std::size_t{entries[id].start_sector} * kMiniSectorSize
                               : sector(entries[id].start_sector);
    std::memcpy(target, data.data(), data.size());
  }
  return out;
}

}  // namespace attachments::cfb
