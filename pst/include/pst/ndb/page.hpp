#pragma once
// 512-byte pages of the node database: the page trailer, the B-tree pages of the node and block
// B-trees with their three entry formats, the allocation-map family of pages and the density list,
// and where the map pages sit in the file.

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "pst/ndb/header.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kPageContentSize = 496;

enum class PageType : std::uint8_t {
  BlockBTree = 0x80,
  NodeBTree = 0x81,
  FreeMap = 0x82,
  AllocationPageMap = 0x83,
  AllocationMap = 0x84,
  FreePageMap = 0x85,
  DensityList = 0x86,
};

const char* page_type_name(PageType type);

// The trailer as held in memory; ptypeRepeat is not kept and is written as a copy of ptype.
struct PageTrailer {
  PageType type = PageType::BlockBTree;
  std::uint16_t signature = 0;  // wSig
  std::uint32_t crc = 0;        // dwCRC
  std::uint64_t bid = 0;
  bool operator==(const PageTrailer&) const = default;
};

// Checks ptype against ptypeRepeat and the known page types (the CRC is the caller's check).
IoResult<PageTrailer> decode_page_trailer(std::span<const std::uint8_t, 16> bytes);
// Writes the trailer of `page` (512 bytes): ptype twice, wSig, the CRC of the first 496 bytes, bid.
void seal_page(std::span<std::uint8_t, kPageSize> page, PageType type, std::uint16_t signature, std::uint64_t bid);

// ---- Map layout -------------------------------------------------------------------------------
// Range k covers 0x3E000 bytes from 0x4400 + k * 0x3E000 and begins with its run of map pages.
inline constexpr std::uint64_t kFirstAmapOffset = 0x4400;
inline constexpr std::uint64_t kAmapRangeSize = 0x3E000;
inline constexpr std::uint64_t kDensityListOffset = 0x4200;
inline constexpr std::uint64_t kFmapFirstRange = 128;
inline constexpr std::uint64_t kFmapRangeStride = 496;
inline constexpr std::uint64_t kFpmapFirstRange = 8192;
inline constexpr std::uint64_t kFpmapRangeStride = 31744;

// Number of 512-byte map pages at the start of range k: AMap, PMap every 8th range, FMap and
// FPMap at their strides.
std::uint32_t map_run_pages(std::uint64_t range);
inline std::uint64_t range_start(std::uint64_t range) { return kFirstAmapOffset + range * kAmapRangeSize; }
// Number of ranges a file of `file_eof` bytes reaches.
std::uint64_t range_count(std::uint64_t file_eof);

// ---- B-tree pages -------------------------------------------------------------------------------
struct BTreeEntry {  // BTENTRY
  std::uint64_t key = 0;
  BlockRef child;
  bool operator==(const BTreeEntry&) const = default;
};

struct NodeBTreeEntry {  // NBTENTRY
  std::uint32_t nid = 0;
  std::uint64_t data = 0;   // bidData
  std::uint64_t sub = 0;    // bidSub, 0 without subnodes
  std::uint32_t parent = 0; // nidParent
  bool operator==(const NodeBTreeEntry&) const = default;
};

struct BlockBTreeEntry {  // BBTENTRY
  BlockRef block;
  std::uint16_t size = 0;       // cb
  std::uint16_t ref_count = 0;  // cRef
  bool operator==(const BlockBTreeEntry&) const = default;
};

inline constexpr std::size_t kBTreeEntriesSize = 488;
inline constexpr std::size_t kBTreeEntrySize = 24;
inline constexpr std::size_t kNodeBTreeEntrySize = 32;
inline constexpr std::size_t kBlockBTreeEntrySize = 24;

void encode_btree_entry(std::span<std::uint8_t> slot, const BTreeEntry& entry);
void encode_node_btree_entry(std::span<std::uint8_t> slot, const NodeBTreeEntry& entry);
void encode_block_btree_entry(std::span<std::uint8_t> slot, const BlockBTreeEntry& entry);

template <class Entry>
struct BTreeLeafPage {
  std::vector<Entry> entries;
  std::uint8_t max_entries = 0;  // cEntMax
  std::uint8_t entry_size = 0;   // cbEnt
  PageTrailer trailer;
};

struct BTreeIntermediatePage {
  std::vector<BTreeEntry> entries;
  std::uint8_t level = 0;        // cLevel
  std::uint8_t max_entries = 0;
  std::uint8_t entry_size = 0;
  PageTrailer trailer;
};

using NodeBTreePage = std::variant<BTreeLeafPage<NodeBTreeEntry>, BTreeIntermediatePage>;
using BlockBTreePage = std::variant<BTreeLeafPage<BlockBTreeEntry>, BTreeIntermediatePage>;

// Seek to `ib`, read 512 bytes and check them (counts, sizes, level, padding, trailer, CRC, and on
// leaves the exact tree type).
IoResult<NodeBTreePage> read_node_btree_page(ByteSource& source, std::uint64_t ib);
IoResult<BlockBTreePage> read_block_btree_page(ByteSource& source, std::uint64_t ib);

// ---- Map pages and the density list ---------------------------------------------------------
// A PMap, FMap or FPMap page (or the content of an AMap page) ready to be written.
struct MapPage {
  std::array<std::uint8_t, kPageContentSize> content{};
  PageTrailer trailer;
};

// Writes the 496 content bytes and the trailer at the sink's position; the CRC is computed here.
IoStatus write_map_page(const MapPage& page, ByteSink& sink);

inline constexpr std::size_t kDensityListMaxEntries = 119;

struct DensityListPage {
  PageTrailer trailer;
  std::uint8_t flags = 0;           // bFlags
  std::uint8_t entry_count = 0;     // cEntDList
  std::uint32_t current_page = 0;   // ulCurrentPage
  std::array<std::uint32_t, kDensityListMaxEntries> entries{};  // DLISTPAGEENT as stored
};

// Reads the page at 0x4200.
IoResult<DensityListPage> read_density_list_page(ByteSource& source);
// Moves the sink to 0x4200 (writing out what it buffers) and writes the page.
IoStatus write_density_list_page(const DensityListPage& page, ByteSink& sink);

}  // namespace pst
