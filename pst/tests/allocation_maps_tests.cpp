#include <gtest/gtest.h>

#include <algorithm>

#include "pst/allocation_maps.hpp"
#include "pst/ndb/block.hpp"
#include "pst/pst_file.hpp"
#include "pst/writer/btree_pages.hpp"
#include "support/pst_diagnostics.hpp"
#include "support/pst_ndb_image.hpp"

namespace {

using Image = std::vector<std::uint8_t>;
constexpr std::uint64_t kNbtRoot = 0x4800;
constexpr std::uint64_t kBbtRoot = 0x4A00;

// A file of `eof` bytes whose two B-trees are single empty leaves, with maps to be rebuilt.
Image minimal_file(std::uint64_t eof, pst::AmapStatus status = pst::AmapStatus::Invalid) {
  Image file(eof, 0);
  pst::MemorySink sink(file);
  EXPECT_TRUE(pst::write_nbt_leaf_page(sink, kNbtRoot, {}).ok());
  EXPECT_TRUE(pst::write_bbt_leaf_page(sink, kBbtRoot, {}).ok());
  pst::PstHeader header;
  header.next_page_bid = eof;
  header.unique = 10;
  header.root.file_eof = eof;
  header.root.amap_last = 0x4400 + 0x3E000 * ((eof - 0x4400 - 1) / 0x3E000);
  header.root.node_btree = {kNbtRoot, kNbtRoot};
  header.root.block_btree = {kBbtRoot, kBbtRoot};
  header.root.amap_valid = status;
  header.free_map.fill(0xFF);
  EXPECT_TRUE(sink.seek(0).ok());
  EXPECT_TRUE(pst::write_pst_header(header, sink).ok());
  return file;
}

// Runs `steps` on a PstFile reading `file` and writing into a copy of it; returns the copy.
struct Outcome {
  pst::IoStatus status;
  Image written;
};

template <class Steps>
Outcome run_on(const Image& file, Steps steps) {
  Image written = file;
  auto sink = std::make_unique<pst::MemorySink>(written);
  auto reader = std::make_unique<pst::MemorySource>(file);
  pst::MemorySource header_source(file);
  auto header = pst::read_pst_header(header_source);
  EXPECT_TRUE(header.ok());
  pst::MemorySource list_source(file);
  auto list = pst::read_density_list_page(list_source);
  std::variant<pst::DensityListPage, pst::IoError> density = pst::IoError{};
  if (list.ok()) {
    density = *list;
  } else {
    density = list.take_error();
  }
  auto pst_file = pst::make_pst_file({std::move(sink), std::move(reader), *header, density});
  auto status = steps(*pst_file);
  pst_file.reset();
  return {std::move(status), std::move(written)};
}

pst::PstHeader header_of(const Image& file) {
  pst::MemorySource source(file);
  auto header = pst::read_pst_header(source);
  EXPECT_TRUE(header.ok());
  return *header;
}

pst::IoStatus begin_and_finish(pst::PstFile& file) {
  if (auto r = file.begin_write(); !r.ok()) return r;
  return file.finish_write();
}

TEST(AllocationMapPages, ReservedPagesAreMarkedFromTheStart) {
  const auto amaps = pst::make_allocation_map_pages(2);
  EXPECT_EQ(amaps[0].alloc_bits[0], 0xFF);
  EXPECT_EQ(amaps[0].alloc_bits[1], 0xFF);
  EXPECT_EQ(amaps[0].alloc_bits[2], 0x00);
  EXPECT_EQ(amaps[0].free_bytes, 0x3DC00u);
  EXPECT_EQ(amaps[1].trailer.bid, 0x42400u);
  EXPECT_EQ(amaps[1].alloc_bits[1], 0x00);
  EXPECT_EQ(amaps[1].free_bytes, 0x3DE00u);
}

TEST(AllocationMapPages, LongestFreeRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed bytes of an all-allocated map
    std::uint8_t run;
  };
  const Case cases[] = {
      {"all allocated", {}, 0},
      {"one free byte", {{10, 0x00}}, 8},
      {"run across a byte boundary", {{10, 0xF0}, {11, 0x0F}}, 8},
      {"runs inside bytes", {{3, 0xF1}, {4, 0x7F}}, 3},
      {"partial bytes joined", {{3, 0xF0}, {4, 0x7F}}, 5},
      {"two free bytes", {{0, 0x00}, {1, 0x00}}, 16},
  };
  for (const auto& c : cases) {
    pst::AllocationMapPage amap;
    amap.alloc_bits.fill(0xFF);
    for (const auto& [at, value] : c.bytes) amap.alloc_bits[at] = value;
    EXPECT_EQ(pst::longest_free_run(amap), c.run) << c.name;
  }
  EXPECT_EQ(pst::longest_free_run(pst::make_allocation_map_pages(1)[0]), 255);  // free but for its map pages
}

TEST(AllocationMapPages, BlockMarksItsUnitsAndFreeBytes) {
  Image file(0x4400 + 0x3E000, 0);
  pst::MemorySink sink(file);
  const pst::BlockBTreeEntry block{{0x10, 0x4400 + 0x1040}, 100, 2};
  ASSERT_TRUE(pst::write_bbt_leaf_page(sink, kBbtRoot, std::span(&block, 1)).ok());
  pst::MemorySource source(file);
  auto page = pst::read_block_btree_page(source, kBbtRoot);
  ASSERT_TRUE(page.ok());
  auto amaps = pst::make_allocation_map_pages(1);
  test_support::DiagnosticRecorder recorder;
  ASSERT_TRUE(pst::mark_block_btree_allocations(source, kBbtRoot, *page, amaps).ok());
  EXPECT_EQ(amaps[0].alloc_bits[8], 0x60);  // units 65 and 66
  EXPECT_EQ(amaps[0].alloc_bits[(kBbtRoot - 0x4400) / 512], 0xFF);  // the page itself
  EXPECT_EQ(amaps[0].free_bytes, 0x3DC00u - 512 - 128);
  EXPECT_EQ(recorder.spans, (std::vector<std::string>{"mark_block_btree_allocations"}));
}

TEST(AllocationMapPages, BlockEntriesThatCannotBeMarked) {
  struct Case {
    pst::BlockBTreeEntry block;
    const char* text;
  };
  const Case cases[] = {
      {{{0x10, 0x4400 + 5 * 0x3E000}, 100, 2}, "AllocationMapPage not found: 5"},
      {{{0x10, 0x4800}, 8177, 2}, "Invalid BLOCKTRAILER cb: 0x1FF1"},  // no block is that large
  };
  for (const auto& c : cases) {
    Image file(0x4400 + 0x3E000, 0);
  pst::MemorySink sink(file);
    ASSERT_TRUE(pst::write_bbt_leaf_page(sink, kBbtRoot, std::span(&c.block, 1)).ok());
    pst::MemorySource source(file);
    auto amaps = pst::make_allocation_map_pages(1);
    auto marked = pst::mark_block_btree_allocations(source, kBbtRoot, *pst::read_block_btree_page(source, kBbtRoot), amaps);
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error().text, c.text);
  }
}

// An intermediate page at `ib` of `level` with `count` entries all pointing at `child`.
void write_intermediate(Image& file, std::uint64_t ib, std::uint8_t level, std::uint64_t child, std::size_t count = 1) {
  const auto page = std::span(file).subspan(ib).first<512>();
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  for (std::size_t i = 0; i < count; ++i) pst::encode_btree_entry(page.subspan(24 * i, 24), {0x21, {child, child}});
  page[488] = static_cast<std::uint8_t>(count);
  page[489] = 20;
  page[490] = 24;
  page[491] = level;
  pst::seal_page(page, pst::PageType::NodeBTree, 0, ib);
}

TEST(AllocationMapPages, ChildLevelMustBeOneBelowItsParent) {
  struct Case {
    const char* name;
    std::uint8_t root_level;
    bool child_is_leaf;
    const char* event;
  };
  const Case cases[] = {
      {"leaf under a level-2 page", 2, true, "PstUnexpectedBTreeLeafPage"},
      {"page that lists itself", 1, false, "PstUnexpectedBTreeIntermediatePage"},
  };
  for (const auto& c : cases) {
    Image file(0x4400 + 0x3E000, 0);
  pst::MemorySink sink(file);
    const std::uint64_t child = c.child_is_leaf ? 0x4A00 : 0x4800;
    write_intermediate(file, 0x4800, c.root_level, child);
    if (c.child_is_leaf) {
      ASSERT_TRUE(pst::write_nbt_leaf_page(sink, 0x4A00, {}).ok());
    }
    pst::MemorySource source(file);
    auto amaps = pst::make_allocation_map_pages(1);
    test_support::DiagnosticRecorder recorder;
    auto marked = pst::mark_node_btree_allocations(source, 0x4800, *pst::read_node_btree_page(source, 0x4800), amaps);
    ASSERT_FALSE(marked.ok()) << c.name;
    EXPECT_EQ(marked.error().text, c.child_is_leaf ? "Invalid BTree page: offset: 0x4A00" : "Invalid BTree page: offset: 0x4800");
    ASSERT_EQ(recorder.events.size(), 1u) << c.name;
    EXPECT_EQ(recorder.events[0].name, c.event);
    EXPECT_EQ(recorder.events[0].level, pst::DiagnosticLevel::Error);
  }
}

TEST(AllocationMapPages, SharedChildPagesCannotMakeTheWalkEndless) {
  // Eight levels of pages whose 20 entries all point at the page one level down: 20^8 visits if
  // shared pages were walked again and again.
  Image file(0x4400 + 0x3E000, 0);
  pst::MemorySink sink(file);
  for (std::uint8_t level = 8; level >= 1; --level) {
    write_intermediate(file, 0x4800 + 512u * (8 - level), level, 0x4800 + 512u * (9 - level), 20);
  }
  ASSERT_TRUE(pst::write_nbt_leaf_page(sink, 0x4800 + 512 * 8, {}).ok());
  pst::MemorySource source(file);
  auto amaps = pst::make_allocation_map_pages(1);
  auto marked = pst::mark_node_btree_allocations(source, 0x4800, *pst::read_node_btree_page(source, 0x4800), amaps);
  ASSERT_FALSE(marked.ok());
  EXPECT_NE(marked.error().text.find("Invalid BTree page"), std::string::npos);
}

TEST(PstFile, OneRangeFile) {
  const auto outcome = run_on(minimal_file(0x4400 + 0x3E000), begin_and_finish);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().text;
  const auto& file = outcome.written;
  const auto header = header_of(file);
  EXPECT_EQ(header.root.amap_valid, pst::AmapStatus::Valid2);
  EXPECT_EQ(header.unique, 13u);  // rebuild, begin_write and finish_write each count one
  EXPECT_EQ(header.root.pmap_free, 0u);
  EXPECT_EQ(header.root.amap_free, 0x3DC00u - 1024);  // the two B-tree pages
  EXPECT_EQ(header.free_map[0], 255);
  EXPECT_TRUE(std::all_of(header.free_map.begin() + 1, header.free_map.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(file[0x4400 + 496], 0x84);                 // AMap
  EXPECT_EQ(file[0x4400 + 2], 0xFF);                   // the NBT page at 0x4800
  EXPECT_EQ(file[0x4600 + 496], 0x83);                 // PMap
  EXPECT_EQ(file[0x4600], 0xFF);
  pst::MemorySource source(file);
  auto list = pst::read_density_list_page(source);
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_EQ(list->trailer.bid, header.next_page_bid);
  EXPECT_EQ(list->trailer.signature, pst::compute_block_signature(0x4200, header.next_page_bid));
  EXPECT_EQ(list->entry_count, 0);
  EXPECT_EQ(list->current_page, 0u);
}

TEST(PstFile, TwoRangeFile) {
  const auto outcome = run_on(minimal_file(0x4400 + 0x3E000 + 1), begin_and_finish);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().text;
  const auto header = header_of(outcome.written);
  EXPECT_EQ(outcome.written[0x42400 + 496], 0x84);
  EXPECT_EQ(header.root.amap_free, (0x3DC00u - 1024) + 0x3DE00u);
  EXPECT_EQ(header.free_map[1], 255);
  pst::MemorySource source(outcome.written);
  EXPECT_EQ(pst::read_density_list_page(source)->current_page, 1u);
}

TEST(PstFile, FreeMapPagesPast128Ranges) {
  const std::uint64_t eof = 0x4400 + 130 * 0x3E000;  // ranges 0 to 129
  const auto outcome = run_on(minimal_file(eof), [](pst::PstFile& f) { return f.begin_write(); });
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().text;
  const auto& file = outcome.written;
  const std::uint64_t fmap = 0x1F04800;
  EXPECT_EQ(file[fmap + 496], 0x82);
  EXPECT_EQ(pst::load_u64(file, fmap + 504), fmap);
  EXPECT_EQ(file[fmap], 255);      // range 128
  EXPECT_EQ(file[fmap + 1], 255);  // range 129
  EXPECT_EQ(file[fmap + 2], 0);    // beyond the file
  EXPECT_EQ(file[0x4400 + 128 * 0x3E000 + 496], 0x84);
  EXPECT_EQ(header_of(file).root.amap_valid, pst::AmapStatus::Invalid);  // a transaction is open
}

TEST(PstFile, ValidMapsSkipTheRebuild) {
  Image file = minimal_file(0x4400 + 0x3E000, pst::AmapStatus::Valid2);
  file[kNbtRoot + 10] ^= 1;  // the walk would fail on this page
  const auto outcome = run_on(file, begin_and_finish);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().text;
  EXPECT_EQ(outcome.written[0x4400 + 496], 0);  // no AMap written
  EXPECT_EQ(header_of(outcome.written).unique, 12u);
}

TEST(PstFile, FinishWriteRunsAgainWithTheSameContent) {
  const auto once = run_on(minimal_file(0x4400 + 0x3E000), begin_and_finish);
  const auto twice = run_on(minimal_file(0x4400 + 0x3E000), [](pst::PstFile& f) {
    if (auto r = begin_and_finish(f); !r.ok()) return r;
    return f.finish_write();
  });
  ASSERT_TRUE(twice.status.ok());
  EXPECT_EQ(header_of(twice.written).unique, header_of(once.written).unique + 1);
  EXPECT_TRUE(std::equal(once.written.begin() + 0x4200, once.written.end(), twice.written.begin() + 0x4200));
}

TEST(PstFile, Failures) {
  const Image file = minimal_file(0x4400 + 0x3E000);
  pst::MemorySource header_source(file);
  const auto header = *pst::read_pst_header(header_source);

  auto no_writer = pst::make_pst_file({std::string("/evidence/out.pst"), std::make_unique<pst::MemorySource>(file), header,
                                       pst::IoError{}});
  auto began = no_writer->begin_write();
  ASSERT_FALSE(began.ok());
  EXPECT_EQ(began.error().kind, pst::IoErrorKind::PermissionDenied);
  EXPECT_EQ(began.error().text, "/evidence/out.pst");

  auto beyond = header;  // a file shorter than its header says gets no maps made for missing bytes
  beyond.root.file_eof = std::uint64_t{1} << 62;
  Image untouched;
  auto short_file = pst::make_pst_file({std::make_unique<pst::MemorySink>(untouched), std::make_unique<pst::MemorySource>(file),
                                        beyond, pst::IoError{}});
  auto short_began = short_file->begin_write();
  ASSERT_FALSE(short_began.ok());
  EXPECT_EQ(short_began.error().kind, pst::IoErrorKind::UnexpectedEof);
  EXPECT_TRUE(untouched.empty());

  auto huge = header;
  huge.root.amap_valid = pst::AmapStatus::Valid2;
  huge.root.amap_last = ~std::uint64_t{0};
  Image sink_bytes;
  auto overflow = pst::make_pst_file({std::make_unique<pst::MemorySink>(sink_bytes), std::make_unique<pst::MemorySource>(file),
                                      huge, pst::IoError{}});
  auto r = overflow->begin_write();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Integer conversion failed");
}

TEST(PstFile, FinishWriteIsASpan) {
  test_support::DiagnosticRecorder recorder;
  ASSERT_TRUE(run_on(minimal_file(0x4400 + 0x3E000), begin_and_finish).status.ok());
  EXPECT_EQ(recorder.spans, (std::vector<std::string>{"mark_node_btree_allocations", "mark_block_btree_allocations",
                                                      "finish_write"}));
}

}  // namespace
