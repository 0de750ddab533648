#include "pst/writer/btree_pages.hpp"

#include <algorithm>
#include <array>

#include "pst/ndb/read_write.hpp"

namespace pst {
namespace {

std::size_t pages_for(std::size_t count, std::size_t capacity) { return std::max<std::size_t>(1, (count + capacity - 1) / capacity); }

template <class Entry, class Encode>
IoStatus write_btree_page(ByteSink& sink, std::uint64_t offset, std::span<const Entry> entries,
                          std::size_t capacity, std::size_t entry_size, std::uint8_t level, PageType type, Encode encode) {
  if (entries.size() > capacity) {
    return base::fail(to_io_error(NdbError{NdbErrorCode::InvalidBTreeEntryCount, entries.size(), 0}));
  }
  if (level > 8) return base::fail(to_io_error(NdbError{NdbErrorCode::InvalidBTreePageLevel, level, 0}));
  std::array<std::uint8_t, kPageSize> buffer{};
  const auto page = std::span<std::uint8_t, kPageSize>(buffer);
  for (std::size_t i = 0; i < entries.size(); ++i) encode(page.subspan(i * entry_size, entry_size), entries[i]);
  page[488] = static_cast<std::uint8_t>(entries.size());
  page[489] = static_cast<std::uint8_t>(capacity);
  page[490] = static_cast<std::uint8_t>(entry_size);
  page[491] = level;
  seal_page(page, type, 0, offset);
  if (auto r = sink.seek(offset); !r.ok()) return r;
  return sink.write(page);
}

}  // namespace

BTreePlan plan_btree_pages(BlockAllocator& allocator, std::size_t entries, std::size_t leaf_capacity) {
  BTreePlan plan;
  std::size_t count = pages_for(entries, leaf_capacity);
  for (;;) {
    std::vector<std::uint64_t> level(count);
    for (auto& offset : level) offset = allocator.allocate_page();
    plan.levels.push_back(std::move(level));
    if (count == 1) break;
    count = pages_for(count, kBTreeIntermediateCapacity);
  }
  plan.root = plan.levels.back().front();
  return plan;
}

IoStatus write_nbt_leaf_page(ByteSink& sink, std::uint64_t offset, std::span<const NodeBTreeEntry> entries) {
  return write_btree_page(sink, offset, entries, kNodeBTreeLeafCapacity, kNodeBTreeEntrySize, 0, PageType::NodeBTree,
                          encode_node_btree_entry);
}

IoStatus write_bbt_leaf_page(ByteSink& sink, std::uint64_t offset, std::span<const BlockBTreeEntry> entries) {
  return write_btree_page(sink, offset, entries, kBlockBTreeLeafCapacity, kBlockBTreeEntrySize, 0, PageType::BlockBTree,
                          encode_block_btree_entry);
}

IoStatus write_btree_intermediate_pages(ByteSink& sink, const BTreePlan& plan, PageType type,
                                        std::vector<std::uint64_t> leaf_keys) {
  std::vector<std::uint64_t> keys = std::move(leaf_keys);
  for (std::size_t level = 1; level < plan.levels.size(); ++level) {
    const auto& children = plan.levels[level - 1];
    std::vector<std::uint64_t> next_keys;
    for (std::size_t p = 0; p < plan.levels[level].size(); ++p) {
      const std::size_t first = p * kBTreeIntermediateCapacity;
      const std::size_t last = std::min(children.size(), first + kBTreeIntermediateCapacity);
      std::vector<BTreeEntry> entries;
      for (std::size_t c = first; c < last; ++c) entries.push_back(BTreeEntry{keys[c], BlockRef{children[c], children[c]}});
      if (auto r = write_btree_page<BTreeEntry>(sink, plan.levels[level][p], entries, kBTreeIntermediateCapacity,
                                                kBTreeEntrySize, static_cast<std::uint8_t>(level), type, encode_btree_entry);
          !r.ok()) {
        return r;
      }
      next_keys.push_back(keys[first]);
    }
    keys = std::move(next_keys);
  }
  return base::Done{};
}

}  // namespace pst
