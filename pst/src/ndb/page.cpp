#include "pst/ndb/page.hpp"

#include "pst/crc.hpp"

namespace pst {

const char* page_type_name(PageType type) {
  switch (type) {
    case PageType::BlockBTree: return "BlockBTree";
    case PageType::NodeBTree: return "NodeBTree";
    case PageType::FreeMap: return "FreeMap";
    case PageType::AllocationPageMap: return "AllocationPageMap";
    case PageType::AllocationMap: return "AllocationMap";
    case PageType::FreePageMap: return "FreePageMap";
    case PageType::DensityList: return "DensityList";
  }
  return "Unknown";
}

namespace {

IoError ndb(NdbErrorCode code, std::uint64_t first = 0, std::uint64_t second = 0) {
  return to_io_error(NdbError{code, first, second});
}

std::span<const std::uint8_t, 16> trailer_of(std::span<const std::uint8_t, kPageSize> page) {
  return page.subspan<kPageContentSize, 16>();
}

// Checks the trailer's CRC against the page content; returns the computed value on mismatch.
IoStatus check_page_crc(std::span<const std::uint8_t, kPageSize> page, const PageTrailer& trailer) {
  const std::uint32_t computed = compute_pst_crc(0, page.first<kPageContentSize>());
  if (computed != trailer.crc) return base::fail(ndb(NdbErrorCode::InvalidPageCrc, computed));
  return base::Done{};
}

BTreeEntry decode_btree_entry(std::span<const std::uint8_t> s) {
  return BTreeEntry{load_u64(s, 0), BlockRef{load_u64(s, 8), load_u64(s, 16)}};
}

IoResult<NodeBTreeEntry> decode_node_btree_entry(std::span<const std::uint8_t> s) {
  const std::uint64_t nid = load_u64(s, 0);
  if (nid > 0xFFFFFFFFu) return base::fail(ndb(NdbErrorCode::InvalidNodeBTreeEntryNodeId, nid));
  return NodeBTreeEntry{static_cast<std::uint32_t>(nid), load_u64(s, 8), load_u64(s, 16), load_u32(s, 24)};
}

IoResult<BlockBTreeEntry> decode_block_btree_entry(std::span<const std::uint8_t> s) {
  return BlockBTreeEntry{BlockRef{load_u64(s, 0), load_u64(s, 8)}, load_u16(s, 16), load_u16(s, 18)};
}

template <class Leaf, class DecodeLeaf>
IoResult<std::variant<BTreeLeafPage<Leaf>, BTreeIntermediatePage>> read_btree_page(
    ByteSource& source, std::uint64_t ib, PageType tree_type, std::size_t leaf_entry_size, DecodeLeaf decode_leaf) {
  using Page = std::variant<BTreeLeafPage<Leaf>, BTreeIntermediatePage>;
  std::array<std::uint8_t, kPageSize> bytes{};
  if (auto r = source.seek(ib); !r.ok()) return base::fail(r.take_error());
  if (auto r = read_exact(source, bytes); !r.ok()) return base::fail(r.take_error());
  const std::span<const std::uint8_t, kPageSize> page(bytes);

  const std::uint8_t count = page[488];
  const std::uint8_t max_count = page[489];
  const std::uint8_t entry_size = page[490];
  const std::uint8_t level = page[491];
  const bool leaf = level == 0;
  const std::size_t least_entry_size = leaf ? leaf_entry_size : kBTreeEntrySize;

  if (max_count < count) return base::fail(ndb(NdbErrorCode::InvalidBTreeEntryCount, count));
  if (count > 0 && entry_size < least_entry_size) return base::fail(ndb(NdbErrorCode::InvalidBTreeEntrySize, entry_size));
  if (entry_size > 0 && kBTreeEntriesSize / entry_size < max_count) {
    return base::fail(ndb(NdbErrorCode::InvalidBTreeEntryMaxCount, max_count));
  }
  if (level > 8) return base::fail(ndb(NdbErrorCode::InvalidBTreePageLevel, level));
  if (const auto padding = load_u32(page, 492); padding != 0) {
    return base::fail(ndb(NdbErrorCode::InvalidBTreePagePadding, padding));
  }
  auto trailer = decode_page_trailer(trailer_of(page));
  if (!trailer.ok()) return base::fail(trailer.take_error());
  if (trailer->type != PageType::BlockBTree && trailer->type != PageType::NodeBTree) {
    return base::fail(ndb(NdbErrorCode::UnexpectedPageType, static_cast<std::uint8_t>(trailer->type)));
  }
  if (auto r = check_page_crc(page, *trailer); !r.ok()) return base::fail(r.take_error());

  if (!leaf) {
    BTreeIntermediatePage result{{}, level, max_count, entry_size, *trailer};
    result.entries.reserve(count);
    for (std::size_t k = 0; k < count; ++k) result.entries.push_back(decode_btree_entry(page.subspan(k * entry_size, kBTreeEntrySize)));
    return Page(std::move(result));
  }
  BTreeLeafPage<Leaf> result{{}, max_count, entry_size, *trailer};
  result.entries.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    auto entry = decode_leaf(page.subspan(k * entry_size, leaf_entry_size));
    if (!entry.ok()) return base::fail(entry.take_error());
    result.entries.push_back(*entry);
  }
  if (trailer->type != tree_type) {
    return base::fail(ndb(NdbErrorCode::UnexpectedPageType, static_cast<std::uint8_t>(trailer->type)));
  }
  return Page(std::move(result));
}

}  // namespace

IoResult<PageTrailer> decode_page_trailer(std::span<const std::uint8_t, 16> bytes) {
  const std::uint8_t type = bytes[0];
  const std::uint8_t repeat = bytes[1];
  if (type != repeat) return base::fail(ndb(NdbErrorCode::MismatchPageTypeRepeat, type, repeat));
  if (type < 0x80 || type > 0x86) return base::fail(ndb(NdbErrorCode::InvalidPageType, type));
  return PageTrailer{static_cast<PageType>(type), load_u16(bytes, 2), load_u32(bytes, 4), load_u64(bytes, 8)};
}

void seal_page(std::span<std::uint8_t, kPageSize> page, PageType type, std::uint16_t signature, std::uint64_t bid) {
  page[496] = static_cast<std::uint8_t>(type);
  page[497] = static_cast<std::uint8_t>(type);
  store_u16(page, 498, signature);
  store_u32(page, 500, compute_pst_crc(0, page.first<kPageContentSize>()));
  store_u64(page, 504, bid);
}

std::uint32_t map_run_pages(std::uint64_t range) {
  std::uint32_t pages = 1;
  if (range % 8 == 0) ++pages;
  if (range >= kFmapFirstRange && (range - kFmapFirstRange) % kFmapRangeStride == 0) ++pages;
  if (range >= kFpmapFirstRange && (range - kFpmapFirstRange) % kFpmapRangeStride == 0) ++pages;
  return pages;
}

std::uint64_t range_count(std::uint64_t file_eof) {
  if (file_eof <= kFirstAmapOffset) return 0;
  return (file_eof - kFirstAmapOffset + kAmapRangeSize - 1) / kAmapRangeSize;
}

void encode_btree_entry(std::span<std::uint8_t> slot, const BTreeEntry& entry) {
  store_u64(slot, 0, entry.key);
  store_u64(slot, 8, entry.child.bid);
  store_u64(slot, 16, entry.child.ib);
}

void encode_node_btree_entry(std::span<std::uint8_t> slot, const NodeBTreeEntry& entry) {
  store_u64(slot, 0, entry.nid);
  store_u64(slot, 8, entry.data);
  store_u64(slot, 16, entry.sub);
  store_u32(slot, 24, entry.parent);
  store_u32(slot, 28, 0);
}

void encode_block_btree_entry(std::span<std::uint8_t> slot, const BlockBTreeEntry& entry) {
  store_u64(slot, 0, entry.block.bid);
  store_u64(slot, 8, entry.block.ib);
  store_u16(slot, 16, entry.size);
  store_u16(slot, 18, entry.ref_count);
  store_u32(slot, 20, 0);
}

IoResult<NodeBTreePage> read_node_btree_page(ByteSource& source, std::uint64_t ib) {
  return read_btree_page<NodeBTreeEntry>(source, ib, PageType::NodeBTree, kNodeBTreeEntrySize, decode_node_btree_entry);
}

IoResult<BlockBTreePage> read_block_btree_page(ByteSource& source, std::uint64_t ib) {
  return read_btree_page<BlockBTreeEntry>(source, ib, PageType::BlockBTree, kBlockBTreeEntrySize, decode_block_btree_entry);
}

IoStatus write_map_page(const MapPage& page, ByteSink& sink) {
  std::array<std::uint8_t, kPageSize> bytes{};
  std::copy(page.content.begin(), page.content.end(), bytes.begin());
  seal_page(bytes, page.trailer.type, page.trailer.signature, page.trailer.bid);
  return sink.write(bytes);
}

IoResult<DensityListPage> read_density_list_page(ByteSource& source) {
  std::array<std::uint8_t, kPageSize> bytes{};
  if (auto r = source.seek(kDensityListOffset); !r.ok()) return base::fail(r.take_error());
  if (auto r = read_exact(source, bytes); !r.ok()) return base::fail(r.take_error());
  const std::span<const std::uint8_t, kPageSize> page(bytes);
  DensityListPage result;
  result.flags = page[0] & 1u;
  result.entry_count = page[1];
  if (result.entry_count > kDensityListMaxEntries) {
    return base::fail(ndb(NdbErrorCode::InvalidDensityListEntryCount, result.entry_count));
  }
  if (load_u16(page, 2) != 0) return base::fail(ndb(NdbErrorCode::InvalidDensityListPadding));
  result.current_page = load_u32(page, 4);
  for (std::size_t i = 0; i < result.entry_count; ++i) result.entries[i] = load_u32(page, 8 + 4 * i);
  for (std::size_t i = 484; i < kPageContentSize; ++i) {
    if (page[i] != 0) return base::fail(ndb(NdbErrorCode::InvalidDensityListPadding));
  }
  auto trailer = decode_page_trailer(trailer_of(page));
  if (!trailer.ok()) return base::fail(trailer.take_error());
  if (trailer->type != PageType::DensityList) {
    return base::fail(ndb(NdbErrorCode::UnexpectedPageType, static_cast<std::uint8_t>(trailer->type)));
  }
  if (auto r = check_page_crc(page, *trailer); !r.ok()) return base::fail(r.take_error());
  result.trailer = *trailer;
  return result;
}

IoStatus write_density_list_page(const DensityListPage& page, ByteSink& sink) {
  std::array<std::uint8_t, kPageSize> bytes{};
  bytes[0] = page.flags;
  bytes[1] = page.entry_count;
  store_u32(bytes, 4, page.current_page);
  for (std::size_t i = 0; i < kDensityListMaxEntries; ++i) store_u32(bytes, 8 + 4 * i, page.entries[i]);
  seal_page(bytes, PageType::DensityList, page.trailer.signature, page.trailer.bid);
  if (auto r = sink.flush(); !r.ok()) return r;
  if (auto r = sink.seek(kDensityListOffset); !r.ok()) return r;
  return sink.write(bytes);
}

}  // namespace pst
