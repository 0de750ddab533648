#pragma once
// Rebuilding the allocation maps of a PST file from its two B-trees: one AMap page per 0x3E000-byte
// range marks every allocated 64-byte unit; PMap, FMap and FPMap pages sit at fixed places.

#include <array>
#include <cstdint>
#include <vector>

#include "pst/ndb/page.hpp"

namespace pst {

struct AllocationMapPage {
  std::uint64_t free_bytes = 0;  // bytes of the range not yet allocated
  std::array<std::uint8_t, kPageContentSize> alloc_bits{};  // bit i (MSB first) = unit i
  PageTrailer trailer;
};

// One record per range, with the range's reserved map pages already marked.
std::vector<AllocationMapPage> make_allocation_map_pages(std::uint64_t count);

// Mark the B-tree page at `ib` and everything under it. The node B-tree walk marks its pages; the
// block B-tree walk also marks every block its leaves list.
IoStatus mark_node_btree_allocations(ByteSource& reader, std::uint64_t ib, const NodeBTreePage& page,
                                     std::vector<AllocationMapPage>& amaps);
IoStatus mark_block_btree_allocations(ByteSource& reader, std::uint64_t ib, const BlockBTreePage& page,
                                      std::vector<AllocationMapPage>& amaps);

// Length in 64-byte units (at most 255) of the longest run of free units of one AMap.
std::uint8_t longest_free_run(const AllocationMapPage& amap);

std::uint64_t pmap_page_count(std::uint64_t amap_count);
std::uint64_t fmap_page_count(std::uint64_t amap_count);
std::uint64_t fpmap_page_count(std::uint64_t amap_count);
// Offset of the FPMap page of range 8192 + j * 31744: the third page of that range's map run.
std::uint64_t fpmap_page_offset(std::uint64_t index);

std::vector<MapPage> build_pmap_pages(std::uint64_t count);
std::vector<MapPage> build_fmap_pages(const std::vector<AllocationMapPage>& amaps, std::uint64_t count);
std::vector<MapPage> build_fpmap_pages(std::uint64_t count);

}  // namespace pst
