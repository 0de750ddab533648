#include <gtest/gtest.h>

#include "pst/writer/btree_pages.hpp"

namespace {

struct Tree {
  std::vector<std::uint8_t> file;
  pst::BTreePlan plan;
};

// Plans and writes a block B-tree of `count` entries with keys 0x10, 0x14, ... and returns it.
Tree block_tree(std::size_t count) {
  pst::BlockAllocator allocator;
  Tree tree{{}, pst::plan_btree_pages(allocator, count, pst::kBlockBTreeLeafCapacity)};
  tree.file.assign(allocator.next_free_offset(), 0);
  pst::MemorySink tree_sink(tree.file);
  std::vector<pst::BlockBTreeEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back({{0x10 + 4 * i, 0x4800}, 8, 2});
  std::vector<std::uint64_t> keys;
  const auto& leaves = tree.plan.levels[0];
  for (std::size_t p = 0; p < leaves.size(); ++p) {
    const std::size_t first = std::min(count, p * 20);
    const std::span<const pst::BlockBTreeEntry> slice(entries.data() + first, std::min<std::size_t>(20, count - first));
    EXPECT_TRUE(pst::write_bbt_leaf_page(tree_sink, leaves[p], slice).ok());
    keys.push_back(slice.empty() ? 0 : slice.front().block.bid);
  }
  EXPECT_TRUE(pst::write_btree_intermediate_pages(tree_sink, tree.plan, pst::PageType::BlockBTree, keys).ok());
  return tree;
}

TEST(BTreePages, LevelsGrowAtTwentyPagesPerParent) {
  struct Case {
    std::size_t entries;
    std::vector<std::size_t> pages_per_level;
  };
  const Case cases[] = {{0, {1}}, {20, {1}}, {21, {2, 1}}, {400, {20, 1}}, {401, {21, 2, 1}}};
  for (const auto& c : cases) {
    const auto tree = block_tree(c.entries);
    std::vector<std::size_t> sizes;
    for (const auto& level : tree.plan.levels) sizes.push_back(level.size());
    EXPECT_EQ(sizes, c.pages_per_level) << c.entries;
    pst::MemorySource source(tree.file);
    auto root = pst::read_block_btree_page(source, tree.plan.root);
    ASSERT_TRUE(root.ok()) << root.error().text;
    if (c.pages_per_level.size() == 1) {
      EXPECT_EQ(std::get<0>(*root).entries.size(), c.entries);
      continue;
    }
    const auto& top = std::get<pst::BTreeIntermediatePage>(*root);
    EXPECT_EQ(top.level, c.pages_per_level.size() - 1);
    EXPECT_EQ(top.entries.size(), c.pages_per_level[c.pages_per_level.size() - 2]);
    EXPECT_EQ(top.entries[0].key, 0x10u);
    EXPECT_EQ(top.entries[0].child.bid, top.entries[0].child.ib);  // pages are named by their offsets
    EXPECT_EQ(top.trailer.bid, tree.plan.root);
    EXPECT_EQ(top.trailer.signature, 0);
  }
}

TEST(BTreePages, NodeTreeSplitsAfterFifteenEntries) {
  for (const std::size_t count : {15u, 16u}) {
    pst::BlockAllocator allocator;
    const auto plan = pst::plan_btree_pages(allocator, count, pst::kNodeBTreeLeafCapacity);
    std::vector<std::uint8_t> file(allocator.next_free_offset(), 0);
    pst::MemorySink sink(file);
    std::vector<pst::NodeBTreeEntry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({static_cast<std::uint32_t>(0x21 + 32 * i), 0x10, 0, 0});
    std::vector<std::uint64_t> keys;
    for (std::size_t p = 0; p < plan.levels[0].size(); ++p) {
      const std::span<const pst::NodeBTreeEntry> slice(entries.data() + 15 * p, std::min<std::size_t>(15, count - 15 * p));
      ASSERT_TRUE(pst::write_nbt_leaf_page(sink, plan.levels[0][p], slice).ok());
      keys.push_back(slice.front().nid);
    }
    ASSERT_TRUE(pst::write_btree_intermediate_pages(sink, plan, pst::PageType::NodeBTree, keys).ok());
    pst::MemorySource source(file);
    auto root = pst::read_node_btree_page(source, plan.root);
    ASSERT_TRUE(root.ok()) << root.error().text;
    if (count == 15) {
      EXPECT_EQ(std::get<0>(*root).entries.size(), 15u);
      continue;
    }
    const auto& top = std::get<pst::BTreeIntermediatePage>(*root);
    ASSERT_EQ(top.entries.size(), 2u);
    EXPECT_EQ(top.entries[1].key, 0x21u + 32 * 15);
  }
}

TEST(BTreePages, OverfullPageIsRefused) {
  std::vector<std::uint8_t> file(0x5000, 0);
  pst::MemorySink sink(file);
  const std::vector<pst::NodeBTreeEntry> entries(16);
  auto r = pst::write_nbt_leaf_page(sink, 0x4800, entries);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Invalid BTPAGE cEnt: 16");
}

TEST(BTreePages, FirstPageStartsOnAPageBoundaryPastTheMapRun) {
  pst::BlockAllocator allocator;
  allocator.allocate(64);  // next free offset 0x4840
  const auto plan = pst::plan_btree_pages(allocator, 1, 15);
  EXPECT_EQ(plan.root, 0x4A00u);
}

}  // namespace
