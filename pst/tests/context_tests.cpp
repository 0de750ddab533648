// Property contexts and table contexts: records, values, row index, row matrix and what moves to
// subnodes.

#include <gtest/gtest.h>

#include "pst/ndb/read_write.hpp"
#include "pst/writer/content/store_template.hpp"
#include "pst/writer/property_context.hpp"
#include "pst/writer/table_context.hpp"
#include "support/pst_heap_reader.hpp"

namespace {

using pst::Bytes;
using test_support::HeapView;

TEST(PropertyContext, EmptyListHasNoRootAndAnEmptyRecordAllocation) {
  auto page = pst::build_single_page_property_context({});
  ASSERT_TRUE(page.ok());
  const HeapView heap{{*page}};
  EXPECT_EQ(heap.client_signature(), 0xBC);
  EXPECT_EQ(heap.allocation(0x20), pst::make_bth_header(2, 6, 0, 0));
  EXPECT_TRUE(heap.allocation(0x40).empty());
  EXPECT_EQ(pst::load_u16(*page, pst::load_u16(*page, 0) + 2), 1u);  // cFree
}

TEST(PropertyContext, RecordsAreSortedAndValuesPlacedOrPassedThrough) {
  pst::PropertyList list;
  list.properties = {{0x3613, 0x001F, pst::encode_utf16le("IPF.Note")},
                     {0x3001, 0x001F, Bytes{}},
                     {0x0E08, 0x0003, pst::InlineValue{77}},
                     {0x1000, 0x001F, pst::SubnodeValue{0xE21F}}};
  list.value_subnodes = {{0xE21F, Bytes(9000, 1)}};
  auto built = pst::build_property_context(list);
  ASSERT_TRUE(built.ok());
  const HeapView heap{built->pages};
  const auto records = test_support::property_records(heap);
  std::vector<std::uint16_t> ids;
  for (const auto& [id, r] : records) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x0E08, 0x1000, 0x3001, 0x3613}));
  EXPECT_EQ(records.at(0x0E08).hnid, 77u);
  EXPECT_EQ(records.at(0x1000).hnid, 0xE21Fu);
  EXPECT_EQ(records.at(0x3001).hnid, 0u);  // an empty value takes no allocation
  EXPECT_EQ(test_support::property_bytes(heap, 0x3613), pst::encode_utf16le("IPF.Note"));
  EXPECT_EQ(built->value_subnodes.size(), 1u);

  auto single = pst::build_single_page_property_context(list);
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().text, "PC promoted a value to a subnode in a single-page-only caller");
}

TEST(PropertyContext, TypeCodesAndTextHelpers) {
  EXPECT_TRUE(pst::check_property_type(0x101F).ok());
  ASSERT_FALSE(pst::check_property_type(0x000D).ok());
  EXPECT_EQ(pst::check_property_type(0x0000).error().text, "unknown property type");

  std::string astral;
  for (int i = 0; i < 600; ++i) astral += i % 2 ? "a" : "\xF0\x9F\x98\x80";
  const std::string prefix = pst::text_prefix_512(astral);
  EXPECT_EQ(pst::decode_utf8(prefix).size(), 512u);
  EXPECT_EQ(pst::text_prefix_512("ten chars!"), "ten chars!");
  EXPECT_EQ(pst::text_prefix_512(""), "");

  EXPECT_EQ(pst::encode_utf16le("A\xF0\x9F\x98\x80"), (Bytes{0x41, 0, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(pst::encode_utf16le_terminated(""), (Bytes{0, 0}));
  EXPECT_EQ(pst::decode_utf8("a\xFF" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
}

// A table of one 4-byte column per row (the row id) plus the row version and a text cell.
const pst::TableSchema& small_schema() {
  static const pst::TableSchema schema{
      {{0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x3001, 0x001F, 8, 4, 2}}, {12, 12, 12, 13}};
  return schema;
}

pst::TableRows rows_of(std::uint32_t count, std::size_t cell_size = 0) {
  pst::TableRows rows;
  rows.row_matrix_nid = 0xE21F;
  pst::RowWriter row(small_schema());
  for (std::uint32_t i = 0; i < count; ++i) {
    row.put(0x67F2, i + 1).put(0x67F3, 0x10000 + i);
    if (cell_size != 0) row.put_cell(0x3001, Bytes(cell_size, 0x41));
    row.finish(rows);
    pst::append_row_index_record(rows.row_index, i + 1, i);
  }
  return rows;
}

TEST(TableContext, RowIndexGetsAnIntermediateLevelPastOneLeaf) {
  for (const std::uint32_t count : {1000u, 1001u}) {
    auto built = pst::write_table_context({small_schema(), rows_of(count)});
    ASSERT_TRUE(built.ok());
    const auto view = test_support::read_table(HeapView{built->pages});
    EXPECT_EQ(view.index_levels, count == 1000 ? 0 : 1);
    EXPECT_EQ(view.row_count, count);
    EXPECT_EQ(view.row_index.back(), std::make_pair(count, count - 1));
  }
}

TEST(TableContext, RowIndexOfMoreLeavesThanOneIntermediateAllocationHoldsIsRefused) {
  // 1,020 leaves of 1,000 records fit; the intermediate allocation of 1,021 leaves (8,168 bytes)
  // would not fit one heap page, so that is refused with the row-index message.
  const std::uint32_t fits = 1020 * 1000;
  auto built = pst::write_table_context({small_schema(), rows_of(fits)});
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(test_support::read_table(HeapView{built->pages}).row_count, fits);
  auto refused = pst::write_table_context({small_schema(), rows_of(fits + 1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "row-index BTH needs more than one intermediate level; not supported - refusing to truncate");
}

TEST(TableContext, RowMatrixLeavesTheHeapPast8000Bytes) {
  // 615 rows of 13 bytes = 7,995 bytes stay; 616 rows = 8,008 bytes move to the row-matrix subnode.
  for (const std::uint32_t count : {615u, 616u}) {
    auto built = pst::write_table_context({small_schema(), rows_of(count)});
    ASSERT_TRUE(built.ok());
    const auto view = test_support::read_table(HeapView{built->pages});
    if (count == 615) {
      EXPECT_FALSE(built->row_matrix.has_value());
      EXPECT_EQ(view.row_matrix.size(), 615u * 13);
    } else {
      ASSERT_TRUE(built->row_matrix.has_value());
      EXPECT_EQ(view.rows_hnid, 0xE21Fu);
      EXPECT_EQ(built->row_matrix->second.size(), 616u * 13);
      EXPECT_EQ(built->row_width, 13u);
    }
  }
}

TEST(TableContext, LargeCellsMoveToSubnodesOnlyWhenPromoted) {
  struct Case {
    std::size_t size;
    bool promote;
    std::size_t moved;
  };
  const Case cases[] = {{3580, true, 0}, {3581, true, 2}, {3581, false, 0}};
  for (const auto& c : cases) {
    auto rows = rows_of(2, c.size);
    rows.promote = c.promote;
    rows.first_subnode_counter = 5;
    auto built = pst::write_table_context({small_schema(), rows});
    ASSERT_TRUE(built.ok()) << c.size;
    ASSERT_EQ(built->value_subnodes.size(), c.moved) << c.size;
    const auto view = test_support::read_table(HeapView{built->pages});
    if (c.moved == 2) {
      EXPECT_EQ(built->value_subnodes[0].first, 0xBFu);
      EXPECT_EQ(built->value_subnodes[1].first, 0xDFu);
      EXPECT_EQ(pst::load_u32(view.row_matrix, 8), 0xBFu);
      EXPECT_EQ(pst::load_u32(view.row_matrix, 13 + 8), 0xDFu);
    } else {
      EXPECT_EQ(HeapView{built->pages}.allocation(pst::load_u32(view.row_matrix, 8)).size(), c.size);
    }
  }
  auto rows = rows_of(1, 8200);  // too large for the heap and not promoted
  auto refused = pst::write_table_context({small_schema(), rows});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "single HN allocation exceeds one page; large values must use a subnode data tree");
}

TEST(TableContext, EmptyTableAndTemplateTables) {
  auto empty = pst::write_table_context({small_schema(), std::nullopt});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->pages.size(), 1u);
  const auto view = test_support::read_table(HeapView{empty->pages});
  EXPECT_EQ(view.rows_hnid, 0u);
  EXPECT_EQ(view.row_count, 0u);

  // The root folder's hierarchy table: four preset rows with their names in the heap.
  const auto& tables = pst::template_tables();
  ASSERT_EQ(tables.size(), 27u);
  auto root = pst::build_template_table_context(*tables[0].schema, tables[0].rows);
  ASSERT_TRUE(root.ok());
  const HeapView heap{{*root}};
  const auto rows = test_support::read_table(heap);
  EXPECT_EQ(rows.row_index, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {0x2223, 2}, {0x8022, 0}, {0x8042, 1}, {0x8082, 3}}));
  EXPECT_EQ(heap.allocation(pst::load_u32(rows.row_matrix, 55 + 8)), pst::encode_utf16le("Search Root"));
  EXPECT_EQ(rows.row_matrix[53], 0xFC);

  pst::TableSchema wide;
  wide.columns.resize(256);
  auto refused = pst::write_table_context({wide, std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "HN allocation offset overflow");
}

}  // namespace
