#pragma once
// Reads back heap-on-node pages, property contexts and table contexts the PST writer built, for
// tests: allocations by heap id, property records and values, table rows and cells.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "pst/writer/data_tree.hpp"

namespace test_support {

struct HeapView {
  std::vector<pst::Bytes> pages;
  // The allocation a heap id names (page index << 16 | position << 5).
  pst::Bytes allocation(std::uint32_t hid) const;
  std::uint32_t user_root() const;
  std::uint8_t client_signature() const;
};

struct PropertyRecord {
  std::uint16_t type = 0;
  std::uint32_t hnid = 0;
};

// Property id -> record of a property context, in id order.
std::map<std::uint16_t, PropertyRecord> property_records(const HeapView& heap);
// The heap bytes of a Bytes property (empty for hnid 0).
pst::Bytes property_bytes(const HeapView& heap, std::uint16_t id);

struct TableView {
  std::uint32_t row_count = 0;
  std::uint32_t row_width = 0;
  std::uint32_t rows_hnid = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> row_index;  // (row id, position)
  pst::Bytes row_matrix;  // empty when the matrix is not in the heap
  std::uint8_t index_levels = 0;
};
TableView read_table(const HeapView& heap);

}  // namespace test_support
