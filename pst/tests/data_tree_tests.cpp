#include <gtest/gtest.h>

#include <numeric>

#include "pst/ndb/block.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/data_tree.hpp"

namespace {

using pst::Bytes;

const pst::PendingBlock& block_with_id(const pst::BlockAllocator& a, std::uint64_t bid) {
  for (const auto& b : a.pending_blocks()) {
    if (b.bid == bid) return b;
  }
  ADD_FAILURE() << "no block 0x" << std::hex << bid;
  return a.pending_blocks().front();
}

struct XBlock {
  std::uint8_t type, level;
  std::uint16_t count;
  std::uint32_t total;
  std::vector<std::uint64_t> ids;
};

XBlock parse_internal(const Bytes& body, std::size_t entry_size) {
  XBlock x{body[0], body[1], pst::load_u16(body, 2), pst::load_u32(body, 4), {}};
  for (std::size_t i = 0; i < x.count; ++i) x.ids.push_back(pst::load_u64(body, 8 + entry_size * i));
  return x;
}

TEST(DataTree, OneBlockUpTo8176BytesThenAnXBlock) {
  pst::BlockAllocator one;
  auto root = pst::store_bytes_as_data_tree(one, Bytes(8176, 1));
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, 0x10u);
  EXPECT_EQ(one.pending_blocks().size(), 1u);
  EXPECT_TRUE(one.pending_blocks()[0].encode);

  pst::BlockAllocator two;
  root = pst::store_bytes_as_data_tree(two, Bytes(8177, 1));
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, 0x1Au);  // leaves 0x10 and 0x14, then the internal block
  const auto x = parse_internal(block_with_id(two, *root).data, 8);
  EXPECT_EQ(x.type, 1);
  EXPECT_EQ(x.level, 1);
  EXPECT_EQ(x.total, 8177u);
  EXPECT_EQ(x.ids, (std::vector<std::uint64_t>{0x10, 0x14}));
  EXPECT_EQ(two.bbt_entries()[1].size, 1u);
  EXPECT_FALSE(block_with_id(two, *root).encode);
}

TEST(DataTree, LeafCountsAtTheXBlockBoundary) {
  struct Case {
    std::size_t leaves;
    std::size_t blocks;  // leaves, XBLOCKs and the XXBLOCK
    std::uint8_t root_level;
  };
  const Case cases[] = {{1021, 1021 + 1, 1}, {1022, 1022 + 2 + 1, 2}};
  for (const auto& c : cases) {
    pst::BlockAllocator a;
    std::vector<pst::DataLeaf> leaves;
    for (std::size_t i = 0; i < c.leaves; ++i) leaves.push_back({*pst::write_data_block(a, Bytes{1}), 1});
    auto root = pst::build_data_tree(a, leaves);
    ASSERT_TRUE(root.ok());
    const auto top = parse_internal(block_with_id(a, *root).data, 8);
    EXPECT_EQ(top.level, c.root_level);
    EXPECT_EQ(top.total, c.leaves);
    EXPECT_EQ(a.pending_blocks().size(), c.blocks);
    if (c.root_level == 2) {
      ASSERT_EQ(top.ids.size(), 2u);
      EXPECT_EQ(parse_internal(block_with_id(a, top.ids[0]).data, 8).count, 1021);
      EXPECT_EQ(parse_internal(block_with_id(a, top.ids[1]).data, 8).count, 1);
    }
  }
}

TEST(DataTree, Refusals) {
  pst::BlockAllocator a;
  struct Case {
    const char* name;
    pst::IoResult<std::uint64_t> result;
    const char* text;
  };
  std::vector<pst::DataLeaf> too_large(525315, pst::DataLeaf{0x10, 8176});  // 4,294,981,440 bytes
  std::vector<pst::DataLeaf> too_many(1042442, pst::DataLeaf{0x10, 1});
  const Case cases[] = {
      {"no leaves", pst::build_data_tree(a, {}), "data tree with zero leaves"},
      {"4 GB", pst::build_data_tree(a, too_large),
       "data-tree total size exceeds the 4 GB lcbTotal ceiling ([MS-PST] u32); cannot write without truncation"},
      {"level 3", pst::build_data_tree(a, too_many),
       "payload exceeds level-2 XXBLOCK capacity (~8 GB); level-3 data trees not supported - refusing to truncate"},
      {"empty leaf", pst::write_data_block(a, Bytes{}), "data-tree leaf not a single-block size"},
      {"8177-byte leaf", pst::write_data_block(a, Bytes(8177)), "data-tree leaf not a single-block size"},
      {"65536-byte leaf", pst::write_data_block(a, Bytes(65536)), "HN allocation offset overflow"},
      {"empty payload", pst::store_bytes_as_data_tree(a, Bytes{}), "data tree for empty payload"},
      {"no heap pages", pst::store_pages_as_data_tree(a, {}), "HN with zero pages"},
      {"no subnodes", pst::build_subnode_tree(a, {}), "subnode tree with zero entries"},
      {"ragged row matrix", pst::build_subnode_tree(a, {{0x3F, pst::RowMatrix{Bytes(10), 3}, {}}}),
       "row matrix length is not a whole multiple of the row width"},
      {"empty row matrix", pst::build_subnode_tree(a, {{0x3F, pst::RowMatrix{Bytes{}, 3}, {}}}), "data tree with zero leaves"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.name;
    EXPECT_EQ(c.result.error().text, c.text) << c.name;
    EXPECT_EQ(c.result.error().kind, pst::IoErrorKind::InvalidData) << c.name;
  }
  EXPECT_TRUE(a.pending_blocks().empty());
}

TEST(DataTree, HeapPagesAndRowMatricesArePaddedToFullLeaves) {
  pst::BlockAllocator a;
  const pst::HeapPages pages{{Bytes(5000, 1), Bytes(300, 2)}};
  auto root = pst::store_pages_as_data_tree(a, pages.pages);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(parse_internal(block_with_id(a, *root).data, 8).total, 8476u);
  EXPECT_EQ(pst::subnode_body_size(pages), 8476u);
  EXPECT_EQ(a.bbt_entries()[0].size, 8176u);
  EXPECT_EQ(a.pending_blocks()[0].data[5000], 0);

  pst::BlockAllocator b;
  const pst::RowMatrix matrix{Bytes(100 * 200, 3), 100};
  auto tree = pst::build_subnode_tree(b, {{0x3F, matrix, {}}});
  ASSERT_TRUE(tree.ok());
  std::vector<std::uint16_t> sizes;
  for (const auto& e : b.bbt_entries()) {
    if (!pst::is_internal_block(e.block.bid)) sizes.push_back(e.size);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint16_t>{8176, 8176, 3800}));
  EXPECT_EQ(b.pending_blocks()[0].data[8099], 3);
  EXPECT_EQ(b.pending_blocks()[0].data[8100], 0);  // 81 whole rows, then padding
  EXPECT_EQ(pst::subnode_body_size(matrix), 8176u * 2 + 3800u);
}

TEST(DataTree, SubnodeBodySizes) {
  struct Case {
    pst::SubnodeBody body;
    std::uint64_t size;
  };
  const Case cases[] = {
      {Bytes(10), 10},
      {pst::HeapPages{}, 0},
      {pst::HeapPages{{Bytes(700)}}, 700},
      {pst::RowMatrix{Bytes(8100), 100}, 8100},
      {pst::RowMatrix{Bytes(50), 0}, 50},
      {pst::RowMatrix{Bytes(3 * 9000), 9000}, 2 * 8176 + 9000},
  };
  for (const auto& c : cases) EXPECT_EQ(pst::subnode_body_size(c.body), c.size);
}

TEST(SubnodeTree, SplitsIntoFullSlBlocksUnderAnSiBlock) {
  for (const std::uint32_t count : {340u, 341u}) {
    pst::BlockAllocator a;
    std::vector<pst::SubnodeEntry> entries;
    for (std::uint32_t i = count; i >= 1; --i) entries.push_back({(i << 5) | 0x1F, Bytes{std::uint8_t(i)}, {}});
    auto root = pst::build_subnode_tree(a, std::move(entries));
    ASSERT_TRUE(root.ok());
    const auto top = parse_internal(block_with_id(a, *root).data, count == 340 ? 24 : 16);
    EXPECT_EQ(top.type, 2);
    if (count == 340) {
      EXPECT_EQ(top.level, 0);
      EXPECT_EQ(top.count, 340);
      EXPECT_EQ(top.ids.front(), 0x3Fu);  // sorted by NID
      continue;
    }
    EXPECT_EQ(top.level, 1);
    ASSERT_EQ(top.count, 2);
    EXPECT_EQ(top.ids, (std::vector<std::uint64_t>{0x3F, (341u << 5) | 0x1F}));  // first NID of each SLBLOCK
    const auto& second = block_with_id(a, pst::load_u64(block_with_id(a, *root).data, 32)).data;
    EXPECT_EQ(parse_internal(second, 24).count, 1);
  }
}

TEST(SubnodeTree, ChildrenGetTheirOwnTreeAfterTheirParentsData) {
  pst::BlockAllocator a;
  auto root = pst::build_subnode_tree(a, {{0x3F, Bytes(10, 1), {{0x5F, Bytes(20, 2)}}}});
  ASSERT_TRUE(root.ok());
  // Order of making: parent data 0x10, child data 0x14, child SLBLOCK 0x1A, root SLBLOCK 0x1E.
  EXPECT_EQ(*root, 0x1Eu);
  const auto& body = block_with_id(a, *root).data;
  EXPECT_EQ(pst::load_u64(body, 16), 0x10u);
  EXPECT_EQ(pst::load_u64(body, 24), 0x1Au);
  EXPECT_EQ(pst::load_u64(block_with_id(a, 0x1A).data, 8), 0x5Fu);
  EXPECT_EQ(pst::load_u64(block_with_id(a, 0x1A).data, 24), 0u);  // a child without children
}

TEST(SubnodeTree, MoreThan173400EntriesAreRefused) {
  pst::BlockAllocator a;
  std::vector<pst::SubnodeEntry> entries;
  for (std::uint32_t i = 1; i <= 340 * 510 + 1; ++i) entries.push_back({(i << 5) | 0x1F, Bytes{1}, {}});
  auto root = pst::build_subnode_tree(a, std::move(entries));
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().text,
            "subnode tree exceeds level-1 SIBLOCK capacity; level-2 SIBLOCK not supported - refusing to truncate");
}

TEST(SubnodeTree, ContextBecomesAnEntryWithRowMatrixThenValues) {
  const pst::BuiltContext context{{Bytes(40)}, {{0xBF, Bytes(5)}, {0xDF, Bytes(6)}}, {{0x7F, Bytes(16)}}, 8};
  std::vector<pst::SubnodeEntry> entries;
  pst::add_context_subnode(entries, 0x671, context);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].nid, 0x671u);
  ASSERT_EQ(entries[0].children.size(), 3u);
  EXPECT_EQ(entries[0].children[0].first, 0x7Fu);
  EXPECT_EQ(std::get<pst::RowMatrix>(entries[0].children[0].second).row_width, 8u);
  EXPECT_EQ(entries[0].children[2].first, 0xDFu);
}

TEST(BlockAllocator, IdsAndPlacesSkipTheMapRuns) {
  pst::BlockAllocator a;
  EXPECT_EQ(*pst::write_data_block(a, Bytes(10)), 0x10u);
  EXPECT_EQ(*a.next_block_id(true), 0x16u);
  EXPECT_EQ(a.pending_blocks()[0].ib, 0x4800u);
  EXPECT_EQ(a.bbt_entries()[0].ref_count, 2);

  const std::uint64_t run1 = 0x4400 + 0x3E000;
  const std::uint64_t run8 = 0x4400 + 8 * 0x3E000;
  struct Case {
    std::uint64_t free_offset;  // where the next block would start
    std::uint64_t expected;
  };
  const Case cases[] = {
      {run1 - 64, run1 + 512},  // a 128-byte block would overlap the AMap of run 1
      {run1 - 128, run1 - 128}, // fits exactly before it
      {run8 - 64, run8 + 1024}, // run 8 holds an AMap and a PMap
  };
  for (const auto& c : cases) {
    pst::BlockAllocator b;
    while (b.next_free_offset() < c.free_offset) b.allocate(std::min<std::uint64_t>(8192, c.free_offset - b.next_free_offset()));
    ASSERT_EQ(b.next_free_offset(), c.free_offset);
    EXPECT_EQ(b.allocate(128), c.expected) << std::hex << c.free_offset;
  }
}

}  // namespace
