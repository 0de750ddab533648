#include "pst/writer/table_context.hpp"

#include <algorithm>

#include "pst/ndb/block.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/heap_node.hpp"
#include "pst/writer/property_context.hpp"

namespace pst {
namespace {

constexpr std::uint32_t kRowIndexHid = 0x20;
constexpr std::uint32_t kTcInfoHid = 0x40;
constexpr std::size_t kRowIndexLeafBytes = 8000;
constexpr std::size_t kHeapRowMatrixLimit = 8000;
constexpr std::size_t kMaxColumns = 255;
// The intermediate level holds 8 bytes per leaf in one heap allocation, which must fit one plain
// heap page (8,165 bytes): at most 1,020 leaves.
constexpr std::size_t kMaxRowIndexLeaves = 1020;

Bytes make_tcinfo(const TableSchema& schema, std::uint32_t rows_hnid) {
  Bytes info(22 + 8 * schema.columns.size(), 0);
  info[0] = 0x7C;
  info[1] = static_cast<std::uint8_t>(schema.columns.size());
  for (std::size_t i = 0; i < 4; ++i) store_u16(info, 2 + 2 * i, schema.row_offsets[i]);
  store_u32(info, 10, kRowIndexHid);
  store_u32(info, 14, rows_hnid);
  store_u32(info, 18, 0);
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const auto& c = schema.columns[i];
    const std::size_t at = 22 + 8 * i;
    store_u32(info, at, (std::uint32_t{c.prop_id} << 16) | c.prop_type);
    store_u16(info, at + 4, c.offset);
    info[at + 6] = c.size;
    info[at + 7] = c.bit;
  }
  return info;
}

IoStatus check_columns(const TableSchema& schema) {
  if (schema.columns.size() > kMaxColumns) return base::fail(invalid_data("HN allocation offset overflow"));
  return base::Done{};
}

}  // namespace

void append_row_index_record(Bytes& index, std::uint32_t row_id, std::uint32_t position) {
  const std::size_t at = index.size();
  index.resize(at + 8);
  store_u32(index, at, row_id);
  store_u32(index, at + 4, position);
}

RowWriter::RowWriter(const TableSchema& schema) : schema_(schema), row_(schema.row_offsets[3], 0) {}

const ColumnDescriptor& RowWriter::column(std::uint16_t prop_id) const {
  const auto found = std::find_if(schema_.columns.begin(), schema_.columns.end(),
                                  [&](const auto& c) { return c.prop_id == prop_id; });
  return *found;  // callers name only columns of their schema
}

RowWriter& RowWriter::put(std::uint16_t prop_id, std::uint64_t value) {
  const auto& c = column(prop_id);
  for (std::size_t i = 0; i < c.size; ++i) row_[c.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  row_[schema_.row_offsets[2] + c.bit / 8] |= static_cast<std::uint8_t>(0x80 >> (c.bit % 8));
  return *this;
}

RowWriter& RowWriter::put_cell(std::uint16_t prop_id, Bytes value) {
  const auto& c = column(prop_id);
  row_[schema_.row_offsets[2] + c.bit / 8] |= static_cast<std::uint8_t>(0x80 >> (c.bit % 8));
  cells_.push_back({std::move(value), c.offset});
  return *this;
}

void RowWriter::finish(TableRows& rows) {
  rows.row_matrix.insert(rows.row_matrix.end(), row_.begin(), row_.end());
  rows.cells.push_back(std::move(cells_));
  rows.row_width = schema_.row_offsets[3];
  cells_.clear();
  std::fill(row_.begin(), row_.end(), 0);
}

IoResult<BuiltContext> write_table_context(TableInput input) {
  if (auto r = check_columns(input.schema); !r.ok()) return base::fail(r.take_error());
  if (!input.rows) {
    auto page = build_single_page_heap_node(kTableContextSignature, kTcInfoHid,
                                            {make_bth_header(4, 4, 0, 0), make_tcinfo(input.schema, 0)});
    if (!page.ok()) return base::fail(page.take_error());
    BuiltContext built;
    built.pages.push_back(std::move(*page));
    return built;
  }
  TableRows& rows = *input.rows;

  const std::size_t leaf_count = (rows.row_index.size() + kRowIndexLeafBytes - 1) / kRowIndexLeafBytes;
  if (leaf_count > kMaxRowIndexLeaves) {
    return base::fail(
        invalid_data("row-index BTH needs more than one intermediate level; not supported - refusing to truncate"));
  }
  std::vector<Bytes> allocations;
  allocations.push_back(make_bth_header(4, 4, 0, 0));
  allocations.push_back(make_tcinfo(input.schema, 0));
  const std::size_t first_leaf = allocations.size();
  for (std::size_t at = 0; at < rows.row_index.size(); at += kRowIndexLeafBytes) {
    const std::size_t end = std::min(rows.row_index.size(), at + kRowIndexLeafBytes);
    allocations.emplace_back(rows.row_index.begin() + static_cast<std::ptrdiff_t>(at),
                             rows.row_index.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::size_t intermediate = 0;
  if (leaf_count >= 2) {
    intermediate = allocations.size();
    allocations.emplace_back(8 * leaf_count, 0);
  }
  const bool matrix_in_heap = rows.row_matrix.size() <= kHeapRowMatrixLimit;
  std::size_t matrix_slot = 0;
  if (matrix_in_heap) {
    matrix_slot = allocations.size();
    allocations.emplace_back();  // filled after patching
  }

  BuiltContext built;
  struct Slot {
    std::size_t position;  // byte position in the row matrix
    std::size_t allocation;  // 0 for an empty value
  };
  std::vector<Slot> slots;
  std::uint32_t counter = rows.first_subnode_counter;
  for (std::size_t r = 0; r < rows.cells.size(); ++r) {
    for (auto& cell : rows.cells[r]) {
      const std::size_t position = r * rows.row_width + cell.offset;
      if (cell.value.empty()) {
        slots.push_back({position, 0});
      } else if (rows.promote && cell.value.size() > kMaxHeapCellValue) {
        auto nid = take_node_id(counter, NodeIdType::ListsTablesProperties);
        if (!nid.ok()) return base::fail(nid.take_error());
        store_u32(rows.row_matrix, position, *nid);
        built.value_subnodes.emplace_back(*nid, std::move(cell.value));
      } else {
        slots.push_back({position, allocations.size()});
        allocations.push_back(std::move(cell.value));
      }
    }
  }
  if (matrix_in_heap) allocations[matrix_slot].resize(rows.row_matrix.size());

  auto first = build_heap_node(kTableContextSignature, kTcInfoHid, allocations);
  if (!first.ok()) return base::fail(first.take_error());
  const auto& hids = first->hids;
  if (leaf_count >= 2) {
    allocations[0] = make_bth_header(4, 4, 1, hids[intermediate]);
    for (std::size_t l = 0; l < leaf_count; ++l) {
      store_u32(allocations[intermediate], 8 * l, load_u32(allocations[first_leaf + l], 0));
      store_u32(allocations[intermediate], 8 * l + 4, hids[first_leaf + l]);
    }
  } else {
    allocations[0] = make_bth_header(4, 4, 0, hids[first_leaf]);
  }
  allocations[1] = make_tcinfo(input.schema, matrix_in_heap ? hids[matrix_slot] : rows.row_matrix_nid);
  for (const auto& slot : slots) {
    store_u32(rows.row_matrix, slot.position, slot.allocation == 0 ? 0 : hids[slot.allocation]);
  }
  if (matrix_in_heap) allocations[matrix_slot] = rows.row_matrix;

  auto second = build_heap_node(kTableContextSignature, kTcInfoHid, allocations);
  if (!second.ok()) return base::fail(second.take_error());
  built.pages = std::move(second->pages);
  if (!matrix_in_heap) built.row_matrix.emplace(rows.row_matrix_nid, std::move(rows.row_matrix));
  built.row_width = rows.row_width;
  return built;
}

IoResult<Bytes> build_template_table_context(const TableSchema& schema, const std::optional<PresetRows>& rows) {
  if (auto r = check_columns(schema); !r.ok()) return base::fail(r.take_error());
  std::vector<Bytes> allocations;
  allocations.push_back(make_bth_header(4, 4, 0, rows ? 0x60 : 0));
  allocations.push_back(make_tcinfo(schema, rows ? 0x80 : 0));
  if (rows) {
    allocations.push_back(rows->row_index);
    allocations.push_back(rows->row_matrix);
    for (const auto& value : rows->values) allocations.push_back(value);
  }
  return build_single_page_heap_node(kTableContextSignature, kTcInfoHid, allocations);
}

}  // namespace pst
