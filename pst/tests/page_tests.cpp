#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "pst/crc.hpp"
#include "pst/ndb/page.hpp"

namespace {

using pst::NdbErrorCode;

struct PageLayout {
  std::uint8_t count = 15;
  std::uint8_t max_count = 15;
  std::uint8_t entry_size = 32;
  std::uint8_t level = 0;
  std::uint32_t padding = 0;
  std::uint8_t type = 0x81;
  std::uint8_t type_repeat = 0x81;
  bool good_crc = true;
  std::uint64_t first_slot = 0x22;  // the first 8 bytes of entry 0
};

std::array<std::uint8_t, 512> make_page(const PageLayout& layout) {
  std::array<std::uint8_t, 512> page{};
  for (std::size_t i = 0; i < layout.count && layout.entry_size > 0; ++i) {
    pst::store_u64(page, i * layout.entry_size, i == 0 ? layout.first_slot : 0x22 + 32 * i);
  }
  page[488] = layout.count;
  page[489] = layout.max_count;
  page[490] = layout.entry_size;
  page[491] = layout.level;
  pst::store_u32(page, 492, layout.padding);
  pst::seal_page(page, static_cast<pst::PageType>(layout.type), 0, 0x9000);
  page[497] = layout.type_repeat;
  if (!layout.good_crc) page[500] ^= 1;
  return page;
}

pst::IoResult<pst::NodeBTreePage> read_nbt(const std::array<std::uint8_t, 512>& page) {
  std::vector<std::uint8_t> file(0x9000, 0);
  file.insert(file.end(), page.begin(), page.end());
  pst::MemorySource source(file);
  return pst::read_node_btree_page(source, 0x9000);
}

TEST(BTreePage, ChecksRunInOrderAndCarryTheirValues) {
  struct Case {
    const char* name;
    PageLayout layout;
    NdbErrorCode code;
    std::uint64_t value;  // the value the error carries; the CRC case carries the computed CRC
  };
  // Each faulty page also carries the faults of later checks, so only the first check can answer.
  const Case cases[] = {
      {"count above capacity", {.count = 16, .padding = 1, .good_crc = false}, NdbErrorCode::InvalidBTreeEntryCount, 16},
      {"entry too small", {.count = 1, .entry_size = 31, .padding = 1}, NdbErrorCode::InvalidBTreeEntrySize, 31},
      {"capacity beyond the page", {.count = 1, .max_count = 16, .entry_size = 32, .padding = 1},
       NdbErrorCode::InvalidBTreeEntryMaxCount, 16},
      {"level above 8", {.count = 1, .max_count = 20, .entry_size = 24, .level = 9, .padding = 1},
       NdbErrorCode::InvalidBTreePageLevel, 9},
      {"padding", {.padding = 7, .type = 0x81, .type_repeat = 0x80}, NdbErrorCode::InvalidBTreePagePadding, 7},
      {"type and repeat differ", {.type = 0x81, .type_repeat = 0x80, .good_crc = false},
       NdbErrorCode::MismatchPageTypeRepeat, 0x81},
      {"unknown type", {.type = 0x87, .type_repeat = 0x87, .good_crc = false}, NdbErrorCode::InvalidPageType, 0x87},
      {"map page", {.type = 0x84, .type_repeat = 0x84, .good_crc = false}, NdbErrorCode::UnexpectedPageType, 0x84},
      {"bad CRC", {.good_crc = false, .first_slot = std::uint64_t{1} << 32}, NdbErrorCode::InvalidPageCrc, 0},
      {"nid beyond 32 bits", {.first_slot = (std::uint64_t{1} << 32) + 0x22}, NdbErrorCode::InvalidNodeBTreeEntryNodeId,
       (std::uint64_t{1} << 32) + 0x22},
      {"block B-tree leaf in the node B-tree", {.type = 0x80, .type_repeat = 0x80}, NdbErrorCode::UnexpectedPageType, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = make_page(c.layout);
    auto read = read_nbt(page);
    ASSERT_FALSE(read.ok());
    ASSERT_TRUE(read.error().ndb);
    EXPECT_EQ(read.error().ndb->code, c.code) << read.error().text;
    const std::uint64_t value = c.code == NdbErrorCode::InvalidPageCrc
                                    ? pst::compute_pst_crc(0, std::span(page).first(496))
                                    : c.value;
    EXPECT_EQ(read.error().ndb->first, value);
  }
  auto full_leaf = read_nbt(make_page({}));
  ASSERT_TRUE(full_leaf.ok()) << full_leaf.error().text;
  EXPECT_EQ(std::get<0>(*full_leaf).entries.size(), 15u);
  EXPECT_EQ(std::get<0>(*full_leaf).entries[1].nid, 0x42u);
}

TEST(BTreePage, ErrorTextsNameTheValue) {
  auto map_page = read_nbt(make_page({.type = 0x84, .type_repeat = 0x84}));
  EXPECT_EQ(map_page.error().text, "Invalid PAGETRAILER ptype: AllocationMap");
  auto mismatch = read_nbt(make_page({.type = 0x81, .type_repeat = 0x80}));
  EXPECT_EQ(mismatch.error().text, "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x81, 0x80)");
  auto nid = read_nbt(make_page({.first_slot = (std::uint64_t{1} << 32) + 0x22}));
  EXPECT_EQ(nid.error().text, "Invalid NBTENTRY nid: 0x100000022");
}

TEST(BTreePage, IntermediatePageOfEitherTreeTypeIsAcceptedWhileWalkingTheNodeTree) {
  auto page = make_page({.count = 2, .max_count = 20, .entry_size = 24, .level = 1, .type = 0x80, .type_repeat = 0x80});
  auto read = read_nbt(page);
  ASSERT_TRUE(read.ok()) << read.error().text;
  const auto& intermediate = std::get<pst::BTreeIntermediatePage>(*read);
  EXPECT_EQ(intermediate.level, 1);
  ASSERT_EQ(intermediate.entries.size(), 2u);
  EXPECT_EQ(intermediate.entries[1].key, 0x42u);
}

TEST(BTreePage, BlockTreeLeafDecodesItsEntries) {
  std::array<std::uint8_t, 512> page{};
  pst::encode_block_btree_entry(std::span(page).subspan(24, 24), {{0x10, 0x4800}, 100, 2});
  page[488] = 2;
  page[489] = 20;
  page[490] = 24;
  pst::seal_page(page, pst::PageType::BlockBTree, 0, 0x200);
  pst::MemorySource source(page);
  auto read = pst::read_block_btree_page(source, 0);
  ASSERT_TRUE(read.ok()) << read.error().text;
  const auto& leaf = std::get<0>(*read);
  EXPECT_EQ(leaf.entries[1], (pst::BlockBTreeEntry{{0x10, 0x4800}, 100, 2}));
  EXPECT_EQ(leaf.trailer.bid, 0x200u);
}

TEST(BTreePage, ShortFileGivesEndOfFile) {
  const std::vector<std::uint8_t> file(700, 0);
  pst::MemorySource source(file);
  auto read = pst::read_block_btree_page(source, 512);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, pst::IoErrorKind::UnexpectedEof);
}

TEST(DensityListPage, WrittenPageReadsBackAndChecksInOrder) {
  pst::DensityListPage list;
  list.trailer = {pst::PageType::DensityList, 0x1234, 0, 0x77000};
  list.flags = 1;
  list.entry_count = 2;
  list.current_page = 3;
  list.entries[0] = 0x00100002;
  list.entries[1] = 0x00200001;
  std::vector<std::uint8_t> file;
  pst::MemorySink sink(file);
  ASSERT_TRUE(pst::write_density_list_page(list, sink).ok());
  ASSERT_EQ(file.size(), 0x4200u + 512u);
  pst::MemorySource source(file);
  auto read = pst::read_density_list_page(source);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->entries, list.entries);
  EXPECT_EQ(read->trailer.bid, 0x77000u);
  EXPECT_EQ(read->current_page, 3u);

  struct Case {
    std::size_t offset;
    std::uint8_t value;
    NdbErrorCode code;
  };
  const Case cases[] = {
      {1, 120, NdbErrorCode::InvalidDensityListEntryCount},
      {2, 1, NdbErrorCode::InvalidDensityListPadding},
      {490, 1, NdbErrorCode::InvalidDensityListPadding},
      {497, 0x85, NdbErrorCode::MismatchPageTypeRepeat},
      {100, 1, NdbErrorCode::InvalidPageCrc},
  };
  for (const auto& c : cases) {
    auto bytes = file;
    bytes[0x4200 + c.offset] = c.value;
    pst::MemorySource changed(bytes);
    auto r = pst::read_density_list_page(changed);
    ASSERT_FALSE(r.ok()) << c.offset;
    EXPECT_EQ(r.error().ndb->code, c.code) << c.offset;
  }
  std::vector<std::uint8_t> fresh(0x4400, 0);  // nothing written yet at 0x4200
  pst::MemorySource empty(fresh);
  EXPECT_EQ(*pst::read_density_list_page(empty).error().ndb, (pst::NdbError{NdbErrorCode::InvalidPageType, 0}));
}

TEST(MapLayout, ReservedPagesPerRange) {
  struct Case {
    std::uint64_t range;
    std::uint32_t pages;
  };
  const Case cases[] = {{0, 2}, {1, 1}, {8, 2}, {127, 1}, {128, 3}, {129, 1}, {624, 3}, {8192, 3}, {8193, 1}, {39936, 3}};
  for (const auto& c : cases) EXPECT_EQ(pst::map_run_pages(c.range), c.pages) << c.range;
  EXPECT_EQ(pst::range_count(0x4400 + 0x3E000), 1u);
  EXPECT_EQ(pst::range_count(0x4400 + 0x3E000 + 1), 2u);
}

}  // namespace
