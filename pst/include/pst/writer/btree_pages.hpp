#pragma once
// Laying out and writing the node and block B-trees of a new file: leaf pages of 15 NBT or 20 BBT
// entries, intermediate pages of 20 BTENTRYs, every page carrying its own offset as its id.

#include <cstdint>
#include <span>
#include <vector>

#include "pst/ndb/page.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

inline constexpr std::size_t kNodeBTreeLeafCapacity = 15;
inline constexpr std::size_t kBlockBTreeLeafCapacity = 20;
inline constexpr std::size_t kBTreeIntermediateCapacity = 20;

struct BTreePlan {
  std::vector<std::vector<std::uint64_t>> levels;  // page offsets, level 0 = leaves
  std::uint64_t root = 0;
};

// Places every page of a tree over `entries` entries, all of a level before the next level up.
BTreePlan plan_btree_pages(BlockAllocator& allocator, std::size_t entries, std::size_t leaf_capacity);

IoStatus write_nbt_leaf_page(ByteSink& sink, std::uint64_t offset, std::span<const NodeBTreeEntry> entries);
IoStatus write_bbt_leaf_page(ByteSink& sink, std::uint64_t offset, std::span<const BlockBTreeEntry> entries);
// Writes levels 1 and up of `plan`; `leaf_keys` holds the first key of each leaf page.
IoStatus write_btree_intermediate_pages(ByteSink& sink, const BTreePlan& plan, PageType type,
                                        std::vector<std::uint64_t> leaf_keys);

}  // namespace pst
