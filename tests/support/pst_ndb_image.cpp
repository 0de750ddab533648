#include "support/pst_ndb_image.hpp"

#include <algorithm>

#include "pst/ndb/block.hpp"
#include "pst/ndb/header.hpp"
#include "pst/writer/btree_pages.hpp"

namespace test_support {
namespace {

using pst::Bytes;

pst::IoResult<std::uint64_t> store_node_body(pst::BlockAllocator& allocator, const pst::NodeBody& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) return pst::store_bytes_as_data_tree(allocator, *bytes);
  if (const auto* heap = std::get_if<pst::HeapPages>(&body)) return pst::store_pages_as_data_tree(allocator, heap->pages);
  return std::uint64_t{0};
}

template <class Entry, class Key, class WriteLeaf>
pst::IoStatus write_tree(std::span<std::uint8_t> file, const pst::BTreePlan& plan, const std::vector<Entry>& entries,
                         std::size_t capacity, pst::PageType type, Key key, WriteLeaf write_leaf) {
  std::vector<std::uint64_t> leaf_keys;
  const auto& leaves = plan.levels.front();
  for (std::size_t p = 0; p < leaves.size(); ++p) {
    const std::size_t first = std::min(entries.size(), p * capacity);
    const std::size_t last = std::min(entries.size(), first + capacity);
    const std::span<const Entry> slice(entries.data() + first, last - first);
    if (auto r = write_leaf(file, leaves[p], slice); !r.ok()) return r;
    leaf_keys.push_back(slice.empty() ? 0 : key(slice.front()));
  }
  return pst::write_btree_intermediate_pages(file, plan, type, std::move(leaf_keys));
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

}  // namespace

pst::IoResult<std::vector<std::uint8_t>> build_ndb_image(std::vector<pst::PendingNode> nodes) {
  pst::BlockAllocator allocator;
  std::vector<pst::NodeBTreeEntry> nbt;
  for (auto& node : nodes) {
    auto data = store_node_body(allocator, node.body);
    if (!data.ok()) return base::fail(data.take_error());
    std::uint64_t sub = 0;
    if (node.subnodes && data.ok() && *data != 0) {
      auto built = pst::build_subnode_tree(allocator, std::move(*node.subnodes));
      if (!built.ok()) return base::fail(built.take_error());
      sub = *built;
    }
    nbt.push_back(pst::NodeBTreeEntry{node.nid, *data, sub, node.parent.value_or(0)});
  }
  std::vector<pst::BlockBTreeEntry> bbt = allocator.bbt_entries();
  std::sort(bbt.begin(), bbt.end(), [](const auto& a, const auto& b) {
    return pst::block_btree_key(a.block.bid) < pst::block_btree_key(b.block.bid);
  });
  std::sort(nbt.begin(), nbt.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  const auto nbt_plan = pst::plan_btree_pages(allocator, nbt.size(), pst::kNodeBTreeLeafCapacity);
  const auto bbt_plan = pst::plan_btree_pages(allocator, bbt.size(), pst::kBlockBTreeLeafCapacity);

  const std::uint64_t size = allocator.next_free_offset();
  std::vector<std::uint8_t> file(size, 0);
  for (const auto& block : allocator.pending_blocks()) pst::write_block(file, block.ib, block.bid, block.data);
  if (auto r = write_tree(file, nbt_plan, nbt, pst::kNodeBTreeLeafCapacity, pst::PageType::NodeBTree,
                          [](const auto& e) { return std::uint64_t{e.nid}; }, pst::write_nbt_leaf_page);
      !r.ok()) {
    return base::fail(r.take_error());
  }
  if (auto r = write_tree(file, bbt_plan, bbt, pst::kBlockBTreeLeafCapacity, pst::PageType::BlockBTree,
                          [](const auto& e) { return pst::block_btree_key(e.block.bid); }, pst::write_bbt_leaf_page);
      !r.ok()) {
    return base::fail(r.take_error());
  }

  pst::PstHeader header;
  header.next_node_index.fill(0x400);
  header.next_page_bid = size;
  header.next_block_bid = allocator.next_block_index() << 2;
  header.unique = 1;
  header.root.file_eof = size;
  header.root.amap_last = pst::kFirstAmapOffset + pst::kAmapRangeSize * ((size - pst::kFirstAmapOffset - 1) / pst::kAmapRangeSize);
  header.root.node_btree = {nbt_plan.root, nbt_plan.root};
  header.root.block_btree = {bbt_plan.root, bbt_plan.root};
  header.free_map.fill(0xFF);
  header.free_page_map.fill(0xFF);
  std::vector<std::uint8_t> head;
  pst::MemorySink sink(head);
  if (auto r = pst::write_pst_header(header, sink); !r.ok()) return base::fail(r.take_error());
  std::copy(head.begin(), head.end(), file.begin());
  return file;
}

std::vector<pst::PendingNode> synthetic_nodes(std::uint64_t min_bytes, bool uniform) {
  std::vector<pst::PendingNode> nodes;
  std::uint32_t index = 0x400;
  auto next_nid = [&](pst::NodeIdType type) { return (index++ << 5) | static_cast<std::uint32_t>(type); };

  std::uint64_t total = 0;  // payload bytes so far: a lower bound on the image size
  if (!uniform) {  // one body of 1,100 full leaves: two XBLOCKs under an XXBLOCK
    nodes.push_back({pattern(1100 * pst::kMaxBlockData, 1), std::nullopt, std::nullopt, next_nid(pst::NodeIdType::NormalMessage)});
    total += 1100 * pst::kMaxBlockData;
  }
  std::uint32_t seed = 2;
  while (total < min_bytes) {
    const std::uint32_t nid = next_nid(pst::NodeIdType::NormalMessage);
    switch (seed % 4) {
      case 0: {  // a subnode tree of 25 entries (two SLBLOCKs under a SIBLOCK), one with children
        std::vector<pst::SubnodeEntry> subnodes;
        for (std::uint32_t s = 0; s < 25; ++s) {
          pst::SubnodeEntry entry{(s + 1) << 5 | 0x1F, pattern(100 + 37 * s, seed + s), {}};
          if (s == 3) entry.children.emplace_back(0x3F1F, pattern(9000, seed));
          total += 100 + 37 * s;
          subnodes.push_back(std::move(entry));
        }
        nodes.push_back({pattern(300, seed), std::move(subnodes), 0x122u, nid});
        total += 9000 + 300;
        break;
      }
      case 1:  // no body
        nodes.push_back({std::monostate{}, std::nullopt, std::nullopt, nid});
        break;
      default: {  // one to eight blocks
        const std::size_t size = 1 + (seed * 7919u) % (8 * pst::kMaxBlockData);
        nodes.push_back({pattern(size, seed), std::nullopt, std::nullopt, nid});
        total += size;
        break;
      }
    }
    ++seed;
  }
  return nodes;
}

}  // namespace test_support
