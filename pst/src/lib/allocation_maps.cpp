#include "pst/allocation_maps.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pst/diagnostics.hpp"
#include "pst/ndb/block.hpp"

namespace pst {
namespace {

constexpr std::uint64_t kUnitSize = 64;
constexpr std::uint64_t kUnitsPerMap = kPageContentSize * 8;
constexpr std::uint64_t kFmapPageStride = kFmapRangeStride * kAmapRangeSize;
constexpr std::uint64_t kFirstFmapOffset = 0x1F04800;
constexpr std::uint64_t kPmapRangeStride = 8;

IoError pst_error(PstErrorCode code, std::uint64_t value) {
  PstError error{code, {}, {}, {}, value};
  return error.to_io_error();
}

// Walk state: the maps being filled and a bound on the pages a walk may visit. A well-formed
// tree visits each page once, so more visits than the file has pages means pages are shared
// between parents, and the walk stops rather than revisit them without end.
struct Walk {
  ByteSource& reader;
  std::vector<AllocationMapPage>& amaps;
  std::uint64_t pages_left;
};

IoStatus mark(std::vector<AllocationMapPage>& amaps, std::uint64_t ib, std::uint64_t size) {
  const std::uint64_t k = ib < kFirstAmapOffset ? amaps.size() : (ib - kFirstAmapOffset) / kAmapRangeSize;
  if (ib < kFirstAmapOffset || k >= amaps.size()) return base::fail(pst_error(PstErrorCode::AllocationMapPageNotFound, k));
  AllocationMapPage& amap = amaps[k];
  amap.free_bytes -= std::min(amap.free_bytes, size);
  const std::uint64_t first = ((ib - kFirstAmapOffset) % kAmapRangeSize) / kUnitSize;
  // Nothing placed by this writer crosses its range; a unit past the map is never written.
  const std::uint64_t end = std::min(first + size / kUnitSize, kUnitsPerMap);
  for (std::uint64_t unit = first; unit < end;) {
    if (unit % 8 == 0 && unit + 8 <= end) {
      amap.alloc_bits[unit / 8] = 0xFF;
      unit += 8;
    } else {
      amap.alloc_bits[unit / 8] |= static_cast<std::uint8_t>(0x80u >> (unit % 8));
      ++unit;
    }
  }
  return base::Done{};
}

IoStatus mark_page(Walk& walk, std::uint64_t ib) {
  if (walk.pages_left == 0) return base::fail(pst_error(PstErrorCode::InvalidBTreePage, ib));
  --walk.pages_left;
  return mark(walk.amaps, ib, kPageSize);
}

IoStatus mark_leaf(Walk&, const BTreeLeafPage<NodeBTreeEntry>&) { return base::Done{}; }

IoStatus mark_leaf(Walk& walk, const BTreeLeafPage<BlockBTreeEntry>& leaf) {
  for (const auto& entry : leaf.entries) {
    // The size comes from the file: one that no block can have is refused, not sized.
    if (entry.size > kMaxBlockData) {
      return base::fail(to_io_error(NdbError{NdbErrorCode::InvalidBlockSize, entry.size, 0}));
    }
    if (auto r = mark(walk.amaps, entry.block.ib, block_size(entry.size)); !r.ok()) return r;
  }
  return base::Done{};
}

IoResult<NodeBTreePage> read_child(ByteSource& reader, std::uint64_t ib, const NodeBTreePage*) {
  return read_node_btree_page(reader, ib);
}
IoResult<BlockBTreePage> read_child(ByteSource& reader, std::uint64_t ib, const BlockBTreePage*) {
  return read_block_btree_page(reader, ib);
}

template <class Page>
IoStatus mark_tree(Walk& walk, std::uint64_t ib, const Page& page, const char* tree) {
  if (auto r = mark_page(walk, ib); !r.ok()) return r;
  if (const auto* leaf = std::get_if<0>(&page)) return mark_leaf(walk, *leaf);
  const auto& parent = std::get<BTreeIntermediatePage>(page);
  for (const auto& entry : parent.entries) {
    auto child = read_child(walk.reader, entry.child.ib, &page);
    if (!child.ok()) return base::fail(child.take_error());
    const auto* child_parent = std::get_if<BTreeIntermediatePage>(&*child);
    const std::uint8_t child_level = child_parent ? child_parent->level : 0;
    const bool unexpected_leaf = !child_parent && parent.level != 1;
    const bool unexpected_level = child_parent && child_level + 1 != parent.level;
    if (unexpected_leaf || unexpected_level) {
      emit_diagnostic({DiagnosticKind::Event, DiagnosticLevel::Error,
                       unexpected_leaf ? "PstUnexpectedBTreeLeafPage" : "PstUnexpectedBTreeIntermediatePage",
                       unexpected_leaf ? fmt::format("Corrupted {} intermediate page detected, unexpected child leaf page", tree)
                                       : fmt::format("Possible {} page cycle detected, expected child == parent - 1", tree),
                       {{"block", fmt::format("0x{:X}", entry.child.bid)},
                        {"index", fmt::format("0x{:X}", entry.child.ib)},
                        {"parent", std::to_string(parent.level)},
                        {"child", std::to_string(child_level)}}});
      return base::fail(pst_error(PstErrorCode::InvalidBTreePage, entry.child.ib));
    }
    if (auto r = mark_tree(walk, entry.child.ib, *child, tree); !r.ok()) return r;
  }
  return base::Done{};
}

std::uint64_t page_budget(const std::vector<AllocationMapPage>& amaps) {
  return amaps.size() * (kAmapRangeSize / kPageSize);
}

}  // namespace

std::vector<AllocationMapPage> make_allocation_map_pages(std::uint64_t count) {
  std::vector<AllocationMapPage> amaps(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint32_t reserved = map_run_pages(k);
    std::fill_n(amaps[k].alloc_bits.begin(), reserved, std::uint8_t{0xFF});
    amaps[k].free_bytes = kAmapRangeSize - kPageSize * reserved;
    amaps[k].trailer = PageTrailer{PageType::AllocationMap, 0, 0, range_start(k)};
  }
  return amaps;
}

IoStatus mark_node_btree_allocations(ByteSource& reader, std::uint64_t ib, const NodeBTreePage& page,
                                     std::vector<AllocationMapPage>& amaps) {
  const DiagnosticSpan span(DiagnosticLevel::Info, "mark_node_btree_allocations");
  Walk walk{reader, amaps, page_budget(amaps)};
  return mark_tree(walk, ib, page, "NBT");
}

IoStatus mark_block_btree_allocations(ByteSource& reader, std::uint64_t ib, const BlockBTreePage& page,
                                      std::vector<AllocationMapPage>& amaps) {
  const DiagnosticSpan span(DiagnosticLevel::Info, "mark_block_btree_allocations");
  Walk walk{reader, amaps, page_budget(amaps)};
  return mark_tree(walk, ib, page, "BBT");
}

std::uint8_t longest_free_run(const AllocationMapPage& amap) {
  std::uint32_t longest = 0;
  std::uint32_t run = 0;
  for (const std::uint8_t byte : amap.alloc_bits) {
    if (byte == 0xFF) {
      run = 0;
      continue;
    }
    if (byte == 0) {
      run += 8;
    } else {
      for (int bit = 7; bit >= 0; --bit) {
        run = ((byte >> bit) & 1u) ? 0 : run + 1;
        longest = std::max(longest, run);
      }
    }
    longest = std::max(longest, run);
    if (longest >= 255) return 255;
  }
  return static_cast<std::uint8_t>(longest);
}

std::uint64_t pmap_page_count(std::uint64_t amap_count) { return (amap_count + kPmapRangeStride - 1) / kPmapRangeStride; }

std::uint64_t fmap_page_count(std::uint64_t amap_count) {
  if (amap_count <= kFmapFirstRange) return 0;
  return (amap_count - kFmapFirstRange + kFmapRangeStride - 1) / kFmapRangeStride;
}

std::uint64_t fpmap_page_count(std::uint64_t amap_count) {
  if (amap_count <= kFpmapFirstRange) return 0;
  return (amap_count - kFpmapFirstRange + kFpmapRangeStride - 1) / kFpmapRangeStride;
}

std::uint64_t fpmap_page_offset(std::uint64_t index) {
  return range_start(kFpmapFirstRange + index * kFpmapRangeStride) + 2 * kPageSize;
}

std::vector<MapPage> build_pmap_pages(std::uint64_t count) {
  std::vector<MapPage> pages(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    pages[j].content.fill(0xFF);
    pages[j].trailer = PageTrailer{PageType::AllocationPageMap, 0, 0, range_start(j * kPmapRangeStride) + kPageSize};
  }
  return pages;
}

std::vector<MapPage> build_fmap_pages(const std::vector<AllocationMapPage>& amaps, std::uint64_t count) {
  std::vector<MapPage> pages(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    for (std::uint64_t i = 0; i < kPageContentSize; ++i) {
      const std::uint64_t range = kFmapFirstRange + kFmapRangeStride * j + i;
      pages[j].content[i] = range < amaps.size() ? longest_free_run(amaps[range]) : 0;
    }
    pages[j].trailer = PageTrailer{PageType::FreeMap, 0, 0, kFirstFmapOffset + j * kFmapPageStride};
  }
  return pages;
}

std::vector<MapPage> build_fpmap_pages(std::uint64_t count) {
  std::vector<MapPage> pages(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    pages[j].content.fill(0xFF);
    pages[j].trailer = PageTrailer{PageType::FreePageMap, 0, 0, fpmap_page_offset(j)};
  }
  return pages;
}

}  // namespace pst
