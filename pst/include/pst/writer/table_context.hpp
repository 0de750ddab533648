#pragma once
// Table contexts: a TCINFO with column descriptors, a row index (BTH from row id to row position)
// and a row matrix in one heap-on-node; large cell values and a large row matrix move to subnodes.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

struct ColumnDescriptor {
  std::uint16_t prop_id = 0;
  std::uint16_t prop_type = 0;
  std::uint16_t offset = 0;  // ibData
  std::uint8_t size = 0;     // cbData
  std::uint8_t bit = 0;      // iBit
};

struct TableSchema {
  std::vector<ColumnDescriptor> columns;
  std::array<std::uint16_t, 4> row_offsets{};  // TCI_4b, TCI_2b, TCI_1b, TCI_bm
};

struct CellValue {
  Bytes value;
  std::uint16_t offset = 0;  // cell offset within the row
};

struct TableRows {
  Bytes row_index;                           // (dwRowID, dwRowIndex) records in row-id order
  Bytes row_matrix;                          // rows back to back
  std::vector<std::vector<CellValue>> cells; // per row, its variable-size cells
  bool promote = false;                      // cells over 3,580 bytes move to subnodes
  std::uint32_t first_subnode_counter = 0;
  std::uint32_t row_width = 0;
  std::uint32_t row_matrix_nid = 0;
};

struct TableInput {
  TableSchema schema;
  std::optional<TableRows> rows;
};

// Preset rows of a built-in table: row-index records, the row matrix with its cells already
// holding heap ids 0xA0, 0xC0, ..., and the cell values in that order.
struct PresetRows {
  Bytes row_index;
  Bytes row_matrix;
  std::vector<Bytes> values;
};

inline constexpr std::size_t kMaxHeapCellValue = 3580;

IoResult<BuiltContext> write_table_context(TableInput input);
IoResult<Bytes> build_template_table_context(const TableSchema& schema, const std::optional<PresetRows>& rows);

// The row-index record (row id, row position) appended to `index`.
void append_row_index_record(Bytes& index, std::uint32_t row_id, std::uint32_t position);

// Fills one row of a table by column: each fixed cell is written at its column's offset and each
// variable-size cell is listed for the table builder; either sets the column's existence bit.
// The schema must outlive the writer.
class RowWriter {
 public:
  explicit RowWriter(const TableSchema& schema);
  RowWriter& put(std::uint16_t prop_id, std::uint64_t value);  // as wide as the column
  RowWriter& put_cell(std::uint16_t prop_id, Bytes value);
  // Appends the row to `rows` (matrix and cells); the writer is ready for the next row.
  void finish(TableRows& rows);

 private:
  const ColumnDescriptor& column(std::uint16_t prop_id) const;
  const TableSchema& schema_;
  Bytes row_;
  std::vector<CellValue> cells_;
};

}  // namespace pst
