// Packing allocations into heap-on-node pages, the heap ids they get, and reading one back.

#include <gtest/gtest.h>

#include "pst/ndb/read_write.hpp"
#include "pst/writer/heap_node.hpp"

namespace {

using pst::Bytes;

std::vector<Bytes> sized(std::initializer_list<std::size_t> sizes) {
  std::vector<Bytes> out;
  for (const auto s : sizes) out.emplace_back(s, std::uint8_t(0xAB));
  return out;
}

TEST(HeapNode, EmptyHeapIsOneHeaderAndAnEmptyPageMap) {
  auto built = pst::build_heap_node(0xBC, 0x20, {});
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->pages.size(), 1u);
  EXPECT_EQ(built->pages[0], (Bytes{12, 0, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0}));
}

TEST(HeapNode, PacksInInputOrderAndNamesAllocationsByPageAndPosition) {
  auto built = pst::build_heap_node(0x7C, 0x40, sized({4000, 4000, 200}));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->pages.size(), 2u);
  EXPECT_EQ(built->hids, (std::vector<std::uint32_t>{0x20, 0x40, 0x10020}));
  EXPECT_EQ(pst::load_u16(built->pages[1], 0), 202u);  // plain 2-byte header, then 200 bytes
}

TEST(HeapNode, SingleAllocationLimitIsThePageMinusItsHeader) {
  EXPECT_TRUE(pst::build_heap_node(0xBC, 0x20, sized({8155})).ok());
  auto refused = pst::build_heap_node(0xBC, 0x20, sized({8156}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "single HN allocation exceeds one page; large values must use a subnode data tree");
}

TEST(HeapNode, OddDataIsPaddedAndEmptyAllocationsCountAsFree) {
  auto built = pst::build_heap_node(0xBC, 0x20, sized({3, 0}));
  ASSERT_TRUE(built.ok());
  const Bytes& page = built->pages[0];
  EXPECT_EQ(pst::load_u16(page, 0), 16u);  // data ends at 15, map at the next even offset
  EXPECT_EQ(page[15], 0);
  EXPECT_EQ(pst::load_u16(page, 16), 2u);  // cAlloc
  EXPECT_EQ(pst::load_u16(page, 18), 1u);  // cFree
  EXPECT_EQ(pst::load_u16(page, 22), 15u);  // the empty allocation repeats the offset
  EXPECT_EQ(pst::load_u16(page, 24), 15u);
}

TEST(HeapNode, NinthPageCarriesTheBitmapHeader) {
  auto built = pst::build_heap_node(0xBC, 0x20, sized({8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000}));
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->pages.size(), 10u);
  EXPECT_EQ(pst::load_u16(built->pages[7], 0), 2u + 8000);
  EXPECT_EQ(pst::load_u16(built->pages[8], 0), 66u + 8000);
  EXPECT_EQ(pst::load_u16(built->pages[9], 0), 2u + 8000);
}

TEST(HeapNode, The2048thAllocationOfAPageIsRefused) {
  auto refused = pst::build_heap_node(0xBC, 0x20, std::vector<Bytes>(2048));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Invalid HID hidIndex: 0x0800");
  EXPECT_TRUE(pst::build_heap_node(0xBC, 0x20, std::vector<Bytes>(2047)).ok());
}

TEST(HeapNode, SinglePageFormRefusesASecondPage) {
  auto refused = pst::build_single_page_heap_node(0xBC, 0x20, sized({5000, 5000}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "HN payload overflowed a single page in a single-page-only caller");
}

TEST(HeapNode, ReadsOneAllocationOfPageZero) {
  auto page = pst::build_single_page_heap_node(0xBC, 0x20, {Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_TRUE(page.ok());
  const std::uint16_t map = pst::load_u16(*page, 0);
  const std::uint16_t count = pst::load_u16(*page, map);
  auto read = pst::read_hn_allocation(*page, map, count, 0x20);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(Bytes(read->begin(), read->end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  struct Case {
    std::uint32_t hid;
    std::size_t keep;  // bytes of the page kept
    const char* text;
  };
  const Case cases[] = {
      {0x10020, page->size(), "store PC template: HID outside the page"},
      {0x21, page->size(), "store PC template: HID outside the page"},
      {0x40, page->size(), "store PC template: HID outside the page"},
      {0x20, std::size_t{map} + 6u, "store PC template: truncated"},
  };
  for (const auto& c : cases) {
    auto r = pst::read_hn_allocation(std::span(*page).first(c.keep), map, count, c.hid);
    ASSERT_FALSE(r.ok()) << c.hid;
    EXPECT_EQ(r.error().text, c.text);
  }
  Bytes broken = *page;
  pst::store_u16(broken, map + 6, 4000);  // end beyond the page
  auto out_of_range = pst::read_hn_allocation(broken, map, count, 0x20);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().text, "store PC template: allocation out of range");
}

}  // namespace
