#include <gtest/gtest.h>

#include <vector>

#include "pst/crc.hpp"
#include "pst/ndb/block.hpp"
#include "pst/ndb/read_write.hpp"

namespace {

TEST(Block, SizeIsDataAndTrailerRoundedTo64) {
  struct Case {
    std::uint16_t data;
    std::uint16_t size;
  };
  const Case cases[] = {{0, 64}, {48, 64}, {49, 128}, {100, 128}, {8112, 8128}, {8113, 8192}, {8176, 8192}};
  for (const auto& c : cases) EXPECT_EQ(pst::block_size(c.data), c.size) << c.data;
}

TEST(BlockDeathTest, SizeOutsideOneBlockStopsTheProgram) {
  EXPECT_DEATH(pst::block_size(8177), "assertion failed: size <= MAX_BLOCK_SIZE");
  EXPECT_DEATH(pst::block_size(0xFFF0), "assertion failed: size > 0");
}

TEST(Block, Signature) {
  EXPECT_EQ(pst::compute_block_signature(0x4200, 0x4200), 0u);
  EXPECT_EQ(pst::compute_block_signature(0x10000, 0), 0x0001u);
  EXPECT_EQ(pst::compute_block_signature(0x4800, 0x10), 0x4810u);
}

TEST(Block, WrittenBlockCarriesItsTrailer) {
  std::vector<std::uint8_t> file(0x4800 + 256, 0xEE);
  const std::vector<std::uint8_t> data(100, 0x5A);
  pst::MemorySink sink(file);
  ASSERT_TRUE(pst::write_block(sink, 0x4800, 0x10, data).ok());
  const std::span<const std::uint8_t> block(file.data() + 0x4800, 128);
  EXPECT_EQ(block[99], 0x5A);
  EXPECT_EQ(block[100], 0);  // zeros between the data and the trailer
  EXPECT_EQ(pst::load_u16(block, 112), 100);
  EXPECT_EQ(pst::load_u16(block, 114), pst::compute_block_signature(0x4800, 0x10));
  EXPECT_EQ(pst::load_u32(block, 116), pst::compute_pst_crc(0, data));
  EXPECT_EQ(pst::load_u64(block, 120), 0x10u);
  EXPECT_EQ(file[0x4800 + 128], 0xEE);  // nothing past the allocation
}

TEST(Identifiers, IndexLimits) {
  auto nid = pst::NodeId::make(pst::NodeIdType::NormalMessage, 0x10000);
  ASSERT_TRUE(nid.ok());
  EXPECT_EQ(nid->value(), 0x200004u);
  EXPECT_EQ(nid->type(), pst::NodeIdType::NormalMessage);
  auto too_big = pst::NodeId::make(pst::NodeIdType::NormalFolder, 1u << 27);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text, "Invalid nidIndex: 0x08000000");
  EXPECT_EQ(pst::NodeId(0x29).debug_string(), "NodeId { invalid: 0x00000029 }");

  EXPECT_EQ(*pst::make_block_id(false, 4), 0x10u);
  EXPECT_EQ(*pst::make_block_id(true, 5), 0x16u);
  auto bid = pst::make_block_id(false, std::uint64_t{1} << 62);
  ASSERT_FALSE(bid.ok());
  EXPECT_EQ(bid.error().text, "Invalid bidIndex: 0x4000000000000000");
  EXPECT_EQ(pst::block_btree_key(0x17), 0x16u);
}

}  // namespace
