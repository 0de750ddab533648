#include "pst/writer/content/store_template.hpp"

#include <algorithm>
#include <string_view>

#include "pst/crc.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/heap_node.hpp"

namespace pst {
namespace {

const std::vector<TableSchema>& column_sets() {
  static const std::vector<TableSchema> sets = {
      // A
      {{
        {0x0E30, 0x0102, 20, 4, 6}, {0x0E33, 0x0014, 24, 8, 7}, {0x0E34, 0x0102, 32, 4, 8}, {0x0E38, 0x0003, 36, 4, 9},
        {0x3001, 0x001F, 8, 4, 2}, {0x3602, 0x0003, 12, 4, 3}, {0x3603, 0x0003, 16, 4, 4}, {0x360A, 0x000B, 52, 1, 5},
        {0x3613, 0x001F, 40, 4, 10}, {0x6635, 0x0003, 44, 4, 11}, {0x6636, 0x0003, 48, 4, 12}, {0x67F2, 0x0003, 0, 4, 0},
        {0x67F3, 0x0003, 4, 4, 1},
       },
       {52, 52, 53, 55}},
      // B
      {{
        {0x0017, 0x0003, 20, 4, 5}, {0x001A, 0x001F, 12, 4, 3}, {0x0036, 0x0003, 60, 4, 15}, {0x0037, 0x001F, 28, 4, 7},
        {0x0039, 0x0040, 40, 8, 9}, {0x0042, 0x001F, 24, 4, 6}, {0x0057, 0x000B, 120, 1, 13}, {0x0058, 0x000B, 121, 1, 14},
        {0x0070, 0x001F, 68, 4, 17}, {0x0071, 0x0102, 72, 4, 18}, {0x0E03, 0x001F, 56, 4, 12}, {0x0E04, 0x001F, 52, 4, 11},
        {0x0E06, 0x0040, 32, 8, 8}, {0x0E07, 0x0003, 16, 4, 4}, {0x0E08, 0x0003, 48, 4, 10}, {0x0E17, 0x0003, 8, 4, 2},
        {0x0E30, 0x0102, 92, 4, 22}, {0x0E33, 0x0014, 96, 8, 23}, {0x0E34, 0x0102, 104, 4, 24}, {0x0E38, 0x0003, 116, 4, 27},
        {0x0E3C, 0x0102, 112, 4, 26}, {0x0E3D, 0x0102, 108, 4, 25}, {0x1097, 0x0003, 64, 4, 16}, {0x3008, 0x0040, 84, 8, 21},
        {0x3013, 0x0102, 76, 4, 19}, {0x65C6, 0x0003, 80, 4, 20}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {120, 120, 122, 126}},
      // C
      {{
        {0x001A, 0x001F, 12, 4, 3}, {0x0E07, 0x0003, 16, 4, 4}, {0x0E17, 0x0003, 8, 4, 2}, {0x3001, 0x001F, 20, 4, 5},
        {0x3008, 0x0040, 56, 8, 15}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x6800, 0x001F, 44, 4, 11},
        {0x6803, 0x000B, 72, 1, 12}, {0x6805, 0x1003, 48, 4, 13}, {0x682F, 0x001F, 52, 4, 14}, {0x685D, 0x0003, 68, 4, 17},
        {0x7003, 0x0003, 24, 4, 6}, {0x7004, 0x0102, 28, 4, 7}, {0x7005, 0x0102, 32, 4, 8}, {0x7006, 0x001F, 36, 4, 9},
        {0x7007, 0x0003, 40, 4, 10}, {0x7C06, 0x0003, 64, 4, 16},
       },
       {72, 72, 73, 76}},
      // D
      {{
        {0x001A, 0x001F, 12, 4, 3}, {0x0E07, 0x0003, 16, 4, 4}, {0x0E17, 0x0003, 8, 4, 2}, {0x3001, 0x001F, 20, 4, 5},
        {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x6800, 0x001F, 44, 4, 11}, {0x6803, 0x000B, 56, 1, 12},
        {0x6805, 0x1003, 48, 4, 13}, {0x682F, 0x001F, 52, 4, 14}, {0x7003, 0x0003, 24, 4, 6}, {0x7004, 0x0102, 28, 4, 7},
        {0x7005, 0x0102, 32, 4, 8}, {0x7006, 0x001F, 36, 4, 9}, {0x7007, 0x0003, 40, 4, 10},
       },
       {56, 56, 57, 59}},
      // E
      {{
        {0x0017, 0x0003, 28, 4, 7}, {0x001A, 0x001F, 20, 4, 5}, {0x0036, 0x0003, 60, 4, 16}, {0x0037, 0x001F, 36, 4, 9},
        {0x0042, 0x001F, 32, 4, 8}, {0x0057, 0x000B, 72, 1, 14}, {0x0058, 0x000B, 73, 1, 15}, {0x0E03, 0x001F, 56, 4, 13},
        {0x0E04, 0x001F, 52, 4, 12}, {0x0E05, 0x001F, 12, 4, 3}, {0x0E06, 0x0040, 40, 8, 10}, {0x0E07, 0x0003, 24, 4, 6},
        {0x0E08, 0x0003, 48, 4, 11}, {0x0E17, 0x0003, 16, 4, 4}, {0x0E2A, 0x000B, 74, 1, 17}, {0x3008, 0x0040, 64, 8, 18},
        {0x67F1, 0x0003, 8, 4, 2}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {72, 72, 75, 78}},
      // F
      {{
        {0x001A, 0x001F, 12, 4, 3}, {0x6605, 0x0003, 8, 4, 2}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {16, 16, 16, 17}},
      // G
      {{
        {0x0039, 0x0040, 16, 8, 4}, {0x0E10, 0x0003, 12, 4, 3}, {0x0E14, 0x0003, 8, 4, 2}, {0x67F2, 0x0003, 0, 4, 0},
        {0x67F3, 0x0003, 4, 4, 1},
       },
       {24, 24, 24, 25}},
      // H
      {{
        {0x0E20, 0x0003, 12, 4, 3}, {0x3704, 0x001F, 20, 4, 5}, {0x3705, 0x0003, 16, 4, 4}, {0x3707, 0x001F, 24, 4, 6},
        {0x370B, 0x0003, 8, 4, 2}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {28, 28, 28, 29}},
      // I
      {{
        {0x0C15, 0x0003, 24, 4, 7}, {0x0E0F, 0x000B, 48, 1, 2}, {0x0FF9, 0x0102, 32, 4, 9}, {0x0FFE, 0x0003, 36, 4, 10},
        {0x0FFF, 0x0102, 16, 4, 5}, {0x3001, 0x001F, 20, 4, 6}, {0x3002, 0x001F, 8, 4, 3}, {0x3003, 0x001F, 12, 4, 4},
        {0x300B, 0x0102, 28, 4, 8}, {0x3900, 0x0003, 40, 4, 11}, {0x39FF, 0x001F, 44, 4, 13}, {0x3A40, 0x000B, 49, 1, 12},
        {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {48, 48, 50, 52}},
      // J
      {{
        {0x0E33, 0x0014, 8, 8, 2}, {0x0E37, 0x0102, 16, 4, 3}, {0x0E38, 0x0003, 20, 4, 4}, {0x67F2, 0x0003, 0, 4, 0},
        {0x67F3, 0x0003, 4, 4, 1},
       },
       {24, 24, 24, 25}},
      // K
      {{
        {0x001A, 0x001F, 36, 4, 8}, {0x0E30, 0x0102, 16, 4, 4}, {0x0E31, 0x0102, 12, 4, 3}, {0x0E33, 0x0014, 28, 8, 7},
        {0x0E34, 0x0102, 24, 4, 6}, {0x0E38, 0x0003, 20, 4, 5}, {0x0E3E, 0x0102, 8, 4, 2}, {0x67F2, 0x0003, 0, 4, 0},
        {0x67F3, 0x0003, 4, 4, 1},
       },
       {40, 40, 40, 42}},
      // L
      {{
        {0x0E33, 0x0014, 16, 8, 3}, {0x3007, 0x0040, 8, 8, 2}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
       },
       {24, 24, 24, 25}},
      // M
      {{
        {0x0E30, 0x0102, 20, 4, 6}, {0x0E33, 0x0014, 24, 8, 7}, {0x0E34, 0x0102, 32, 4, 8}, {0x0E38, 0x0003, 36, 4, 9},
        {0x10F4, 0x000B, 101, 1, 15}, {0x3001, 0x001F, 8, 4, 2}, {0x3020, 0x0102, 52, 4, 13}, {0x3021, 0x0102, 96, 4, 24},
        {0x3602, 0x0003, 12, 4, 3}, {0x3603, 0x0003, 16, 4, 4}, {0x360A, 0x000B, 100, 1, 5}, {0x3613, 0x001F, 40, 4, 10},
        {0x36DA, 0x0102, 60, 4, 16}, {0x36DE, 0x0003, 64, 4, 17}, {0x6635, 0x0003, 44, 4, 11}, {0x6636, 0x0003, 48, 4, 12},
        {0x6670, 0x0102, 56, 4, 14}, {0x672D, 0x0003, 68, 4, 18}, {0x6730, 0x0014, 80, 8, 21}, {0x6731, 0x0003, 76, 4, 20},
        {0x6732, 0x001F, 88, 4, 22}, {0x6733, 0x001F, 92, 4, 23}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1},
        {0x6853, 0x0003, 72, 4, 19},
       },
       {100, 100, 102, 106}},
      // N
      {{
        {0x0015, 0x0040, 224, 8, 56}, {0x0017, 0x0003, 20, 4, 5}, {0x001A, 0x001F, 12, 4, 3}, {0x0030, 0x0040, 216, 8, 55},
        {0x0036, 0x0003, 60, 4, 15}, {0x0037, 0x001F, 28, 4, 7}, {0x0039, 0x0040, 40, 8, 9}, {0x0042, 0x001F, 24, 4, 6},
        {0x0057, 0x000B, 240, 1, 13}, {0x0058, 0x000B, 241, 1, 14}, {0x0070, 0x001F, 68, 4, 17}, {0x0071, 0x0102, 72, 4, 18},
        {0x0E03, 0x001F, 56, 4, 12}, {0x0E04, 0x001F, 52, 4, 11}, {0x0E06, 0x0040, 32, 8, 8}, {0x0E07, 0x0003, 16, 4, 4},
        {0x0E08, 0x0003, 48, 4, 10}, {0x0E17, 0x0003, 8, 4, 2}, {0x0E2B, 0x0003, 188, 4, 47}, {0x0E30, 0x0102, 92, 4, 22},
        {0x0E33, 0x0014, 96, 8, 23}, {0x0E34, 0x0102, 104, 4, 24}, {0x0E38, 0x0003, 116, 4, 27}, {0x0E3C, 0x0102, 112, 4, 26},
        {0x0E3D, 0x0102, 108, 4, 25}, {0x0EA2, 0x0003, 196, 4, 49}, {0x1035, 0x001F, 156, 4, 41}, {0x1080, 0x0003, 120, 4, 28},
        {0x1090, 0x0003, 140, 4, 33}, {0x1095, 0x0003, 136, 4, 32}, {0x1097, 0x0003, 64, 4, 16}, {0x3008, 0x0040, 84, 8, 21},
        {0x300B, 0x0102, 152, 4, 40}, {0x3013, 0x0102, 76, 4, 19}, {0x3602, 0x0003, 132, 4, 31}, {0x65C6, 0x0003, 80, 4, 20},
        {0x6619, 0x001F, 236, 4, 58}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x6E01, 0x0003, 192, 4, 48},
        {0x8010, 0x0003, 124, 4, 29}, {0x8011, 0x0003, 128, 4, 30}, {0x8012, 0x000B, 242, 1, 34}, {0x8013, 0x101F, 144, 4, 35},
        {0x8014, 0x0003, 148, 4, 36}, {0x8015, 0x000B, 243, 1, 37}, {0x8016, 0x000B, 244, 1, 38}, {0x8017, 0x000B, 245, 1, 39},
        {0x8018, 0x0102, 160, 4, 42}, {0x8019, 0x0040, 164, 8, 43}, {0x801A, 0x0040, 172, 8, 44}, {0x801B, 0x0040, 180, 8, 45},
        {0x801C, 0x000B, 246, 1, 46}, {0x801D, 0x001F, 200, 4, 50}, {0x801E, 0x000B, 247, 1, 51}, {0x801F, 0x0003, 204, 4, 52},
        {0x8020, 0x0003, 208, 4, 53}, {0x8021, 0x0003, 212, 4, 54}, {0x8022, 0x0003, 232, 4, 57},
       },
       {240, 240, 248, 256}},
      // O
      {{
        {0x0E30, 0x0102, 20, 4, 6}, {0x0E33, 0x0014, 24, 8, 7}, {0x0E34, 0x0102, 32, 4, 8}, {0x0E38, 0x0003, 36, 4, 9},
        {0x3001, 0x001F, 8, 4, 2}, {0x3007, 0x0040, 64, 8, 16}, {0x3020, 0x0102, 52, 4, 13}, {0x3602, 0x0003, 12, 4, 3},
        {0x3603, 0x0003, 16, 4, 4}, {0x360A, 0x000B, 100, 1, 5}, {0x3613, 0x001F, 40, 4, 10}, {0x36DA, 0x0102, 60, 4, 15},
        {0x6635, 0x0003, 44, 4, 11}, {0x6636, 0x0003, 48, 4, 12}, {0x6670, 0x0102, 56, 4, 14}, {0x672D, 0x0003, 72, 4, 17},
        {0x6730, 0x0014, 84, 8, 20}, {0x6731, 0x0003, 80, 4, 19}, {0x6732, 0x001F, 92, 4, 21}, {0x6733, 0x001F, 96, 4, 22},
        {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x6853, 0x0003, 76, 4, 18},
       },
       {100, 100, 101, 104}},
      // P
      {{
        {0x001A, 0x001F, 12, 4, 3}, {0x0E07, 0x0003, 16, 4, 4}, {0x0E17, 0x0003, 8, 4, 2}, {0x3001, 0x001F, 20, 4, 5},
        {0x3008, 0x0040, 56, 8, 15}, {0x67F2, 0x0003, 0, 4, 0}, {0x67F3, 0x0003, 4, 4, 1}, {0x6800, 0x001F, 44, 4, 11},
        {0x6803, 0x000B, 100, 1, 12}, {0x6805, 0x1003, 48, 4, 13}, {0x682F, 0x001F, 52, 4, 14}, {0x6834, 0x0003, 64, 4, 16},
        {0x683A, 0x0003, 68, 4, 17}, {0x6841, 0x0003, 72, 4, 18}, {0x6842, 0x0102, 80, 4, 20}, {0x6843, 0x0102, 84, 4, 21},
        {0x6846, 0x0003, 76, 4, 19}, {0x6847, 0x0003, 88, 4, 22}, {0x6848, 0x0003, 92, 4, 23}, {0x6853, 0x0003, 96, 4, 24},
        {0x7003, 0x0003, 24, 4, 6}, {0x7004, 0x0102, 28, 4, 7}, {0x7005, 0x0102, 32, 4, 8}, {0x7006, 0x001F, 36, 4, 9},
        {0x7007, 0x0003, 40, 4, 10},
       },
       {100, 100, 101, 105}},
  };
  return sets;
}

enum ColumnSet : std::size_t { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P };

PropertyValue text_property(std::uint16_t id, std::string_view text) { return {id, 0x001F, encode_utf16le(text)}; }
PropertyValue int_property(std::uint16_t id, std::uint32_t value) { return {id, 0x0003, InlineValue{value}}; }
PropertyValue bool_property(std::uint16_t id, std::uint32_t value) { return {id, 0x000B, InlineValue{value}}; }

std::vector<PropertyValue> folder_properties(std::string_view name, std::uint32_t has_subfolders,
                                             std::optional<std::string_view> comment = std::nullopt) {
  std::vector<PropertyValue> props{text_property(0x3001, name)};
  if (comment) props.push_back(text_property(0x3004, *comment));
  props.push_back(int_property(0x3602, 0));
  props.push_back(int_property(0x3603, 0));
  props.push_back(bool_property(0x360A, has_subfolders));
  return props;
}

// Sets the cell-existence bit of column bit `bit` in the bitmap starting at `bitmap`.
void set_cell_bit(Bytes& row, std::size_t bitmap, std::uint8_t bit) {
  row[bitmap + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
}

PresetRows root_hierarchy_rows() {
  PresetRows rows;
  for (const auto& [id, position] : std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{
           {{0x2223, 2}, {0x8022, 0}, {0x8042, 1}, {0x8082, 3}}}) {
    append_row_index_record(rows.row_index, id, position);
  }
  struct Row {
    std::uint32_t id, version, hid, has_subfolders;
  };
  constexpr std::array<Row, 4> kRows = {{{0x8022, 0x0F, 0xA0, 1}, {0x8042, 0x06, 0xC0, 0}, {0x2223, 0x0C, 0xE0, 0},
                                         {0x8082, 0x11, 0x100, 0}}};
  for (const auto& r : kRows) {
    Bytes row(55, 0);
    store_u32(row, 0, r.id);
    store_u32(row, 4, r.version);
    store_u32(row, 8, r.hid);
    row[52] = static_cast<std::uint8_t>(r.has_subfolders);
    row[53] = 0xFC;
    rows.row_matrix.insert(rows.row_matrix.end(), row.begin(), row.end());
  }
  for (const char* name : {"Top of Outlook data file", "Search Root", "SPAM Search Folder 2", "IPM_COMMON_VIEWS"}) {
    rows.values.push_back(encode_utf16le(name));
  }
  return rows;
}

PresetRows top_hierarchy_rows() {
  PresetRows rows;
  append_row_index_record(rows.row_index, kDeletedItemsNid, 0);
  Bytes row(106, 0);
  store_u32(row, 0, kDeletedItemsNid);
  store_u32(row, 4, 0x0E);
  store_u32(row, 8, 0xA0);
  row[102] = 0xFC;
  rows.row_matrix = row;
  rows.values.push_back(encode_utf16le("Deleted Items"));
  return rows;
}

PresetRows search_folder_list_rows() {
  PresetRows rows;
  append_row_index_record(rows.row_index, 1, 0);
  Bytes row(17, 0);
  store_u32(row, 0, 1);
  store_u32(row, 4, 2);
  store_u32(row, 8, 0x122);
  for (std::uint8_t bit = 0; bit < 4; ++bit) set_cell_bit(row, 16, bit);
  rows.row_matrix = row;
  return rows;
}

constexpr std::array<std::uint8_t, 16> kStoreIdentifier = {0x53, 0x66, 0xE7, 0xDD, 0x90, 0x0F, 0xB7, 0x4D,
                                                           0xB6, 0xE1, 0x30, 0xCE, 0xDF, 0x3B, 0xC0, 0x77};

Bytes folder_entry_id(std::uint32_t nid) {
  Bytes id(24, 0);
  std::copy(kStoreIdentifier.begin(), kStoreIdentifier.end(), id.begin() + 4);
  store_u32(id, 20, nid);
  return id;
}

IoResult<Bytes> store_properties_body() {
  Bytes provider{0x01, 0x00, 0x00, 0x00, 0x64, 0x6F, 0x41, 0x3E, 0x83, 0xB2, 0xA5, 0x46,
                 0xBC, 0x5E, 0x84, 0x42, 0x60, 0xF8, 0x6A, 0x5A, 0x01, 0x00, 0x00, 0x00};
  PropertyList list;
  list.properties = {
      {0x0E34, 0x0102, provider},
      int_property(0x0E38, 0),
      {0x0FF9, 0x0102, Bytes(kStoreIdentifier.begin(), kStoreIdentifier.end())},
      text_property(0x3001, "Empty"),
      int_property(0x35DF, 0xC9),
      {0x35E0, 0x0102, folder_entry_id(0x8022)},
      {0x35E3, 0x0102, folder_entry_id(0x8062)},
      {0x35E6, 0x0102, folder_entry_id(0x8082)},
      {0x35E7, 0x0102, folder_entry_id(0x8042)},
      bool_property(0x6633, 1),
      int_property(0x66FA, 0x000E0011),
      int_property(0x66FC, 0x0018B2B3),
      int_property(0x67FF, 0),
  };
  return build_single_page_property_context(std::move(list));
}

// Property sets of the named-property map: 1 and 2 are the two predefined sets, 3 and up index
// the GUID stream.
constexpr std::uint16_t kPublicStrings = 2;
constexpr std::uint16_t kAppointment = 3, kInternetHeaders = 4, kCommon = 5, kMentions = 6, kSet00062014 = 7, kTask = 8;

struct NamedProperty {
  std::uint32_t lid = 0;     // numeric name, when `name` is empty
  std::string_view name;     // string name
  std::uint16_t property_set = 0;
};

constexpr std::array<NamedProperty, 35> kNamedProperties = {{
    {0x8205, {}, kAppointment}, {0x8223, {}, kAppointment}, {0x8231, {}, kAppointment}, {0x8216, {}, kAppointment},
    {0x820D, {}, kAppointment}, {0x820E, {}, kAppointment}, {0x8235, {}, kAppointment}, {0x8236, {}, kAppointment},
    {0x8233, {}, kAppointment}, {0, "content-class", kInternetHeaders}, {0, "DRMLicense", kPublicStrings},
    {0, "x-cr-hashedpuzzle", kInternetHeaders}, {0, "x-cr-puzzleid", kInternetHeaders}, {0x8580, {}, kCommon},
    {0x8581, {}, kCommon}, {0, "urn:schemas-microsoft-com:office:outlook#storetypeprivate", kPublicStrings},
    {0x8510, {}, kCommon}, {0x8578, {}, kCommon}, {0, "IsMentioned", kMentions}, {0, "Keywords", kPublicStrings},
    {0x8F05, {}, kSet00062014}, {0x8514, {}, kCommon}, {0x8F07, {}, kSet00062014}, {0x8503, {}, kCommon},
    {0x85A8, {}, kCommon}, {0x8502, {}, kCommon}, {0x8104, {}, kTask}, {0x8105, {}, kTask}, {0x811C, {}, kTask},
    {0, "x-ms-exchange-organization-authdomain", kInternetHeaders}, {0, "DoNotForward", kPublicStrings},
    {0x8570, {}, kCommon}, {0x8101, {}, kTask}, {0x85E0, {}, kCommon}, {0x8552, {}, kCommon},
}};

// GUIDs as stored: Data1, Data2 and Data3 little-endian, then Data4.
Bytes guid_bytes(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::array<std::uint8_t, 8> d4) {
  Bytes g(16, 0);
  store_u32(g, 0, d1);
  store_u16(g, 4, d2);
  store_u16(g, 6, d3);
  std::copy(d4.begin(), d4.end(), g.begin() + 8);
  return g;
}

IoResult<Bytes> named_property_map_body() {
  constexpr std::array<std::uint8_t, 8> kMapiTail = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  Bytes guids;
  for (const auto& g : {guid_bytes(0x00062002, 0, 0, kMapiTail), guid_bytes(0x00020386, 0, 0, kMapiTail),
                        guid_bytes(0x00062008, 0, 0, kMapiTail),
                        guid_bytes(0x41F28F13, 0x83F4, 0x4114, {0xA5, 0x84, 0xEE, 0xDB, 0x5A, 0x6B, 0x0B, 0xFF}),
                        guid_bytes(0x00062014, 0, 0, kMapiTail), guid_bytes(0x00062003, 0, 0, kMapiTail)}) {
    guids.insert(guids.end(), g.begin(), g.end());
  }

  constexpr std::uint32_t kBucketCount = 251;
  Bytes entries;
  Bytes strings;
  std::vector<std::pair<std::string_view, std::uint32_t>> string_offsets;
  std::vector<Bytes> buckets(kBucketCount);
  for (std::size_t i = 0; i < kNamedProperties.size(); ++i) {
    const auto& p = kNamedProperties[i];
    const bool is_string = !p.name.empty();
    const auto kind = static_cast<std::uint16_t>((p.property_set << 1) | (is_string ? 1 : 0));
    std::uint32_t id = p.lid;
    std::uint32_t hash_id = p.lid;
    if (is_string) {
      const Bytes name = encode_utf16le(p.name);
      auto known = std::find_if(string_offsets.begin(), string_offsets.end(),
                                [&](const auto& s) { return s.first == p.name; });
      if (known == string_offsets.end()) {
        string_offsets.emplace_back(p.name, static_cast<std::uint32_t>(strings.size()));
        Bytes length(4, 0);
        store_u32(length, 0, static_cast<std::uint32_t>(name.size()));
        strings.insert(strings.end(), length.begin(), length.end());
        strings.insert(strings.end(), name.begin(), name.end());
        strings.resize((strings.size() + 3) & ~std::size_t{3}, 0);
        known = std::prev(string_offsets.end());
      }
      id = known->second;
      hash_id = compute_pst_crc(0, name);
    }
    Bytes record(8, 0);
    store_u32(record, 0, id);
    store_u16(record, 4, kind);
    store_u16(record, 6, static_cast<std::uint16_t>(i));
    entries.insert(entries.end(), record.begin(), record.end());
    store_u32(record, 0, hash_id);
    auto& bucket = buckets[(hash_id ^ kind) % kBucketCount];
    bucket.insert(bucket.end(), record.begin(), record.end());
  }

  PropertyList list;
  list.properties = {int_property(0x0001, kBucketCount), {0x0002, 0x0102, guids}, {0x0003, 0x0102, entries},
                     {0x0004, 0x0102, strings}};
  for (std::uint32_t b = 0; b < kBucketCount; ++b) {
    if (!buckets[b].empty()) list.properties.push_back({static_cast<std::uint16_t>(0x1000 + b), 0x0102, buckets[b]});
  }
  return build_single_page_property_context(std::move(list));
}

Bytes u32_bytes(std::initializer_list<std::uint32_t> values) {
  Bytes out(values.size() * 4, 0);
  std::size_t at = 0;
  for (const auto v : values) store_u32(out, (at++) * 4, v);
  return out;
}

Bytes node_cache_body() {
  Bytes out;
  for (const std::uint32_t nid : {0x21u, 0x8022u, 0x8042u, 0x8062u, 0x8082u}) {
    Bytes record(28, 0);
    store_u32(record, 0, nid);
    store_u16(record, 18, 0x0004);
    store_u16(record, 20, nid == 0x8082 ? 0x0200 : 0x0100);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

Bytes store_state_body() {
  Bytes out = u32_bytes({8});
  out.resize(out.size() + 25, 0);
  out.push_back(0x01);
  out.push_back(0x01);
  out.resize(out.size() + 9, 0);
  for (const std::uint8_t b : {0x29, 0xB0, 0xBD, 0x2D, 0xA4, 0xB0, 0xD5, 0x46, 0x8F, 0x1F, 0x3E, 0x56, 0xB5, 0xFF, 0x73,
                               0x5A, 0x86, 0x54, 0x0E, 0x68, 0x9A, 0x52, 0xAD, 0x48, 0xAD, 0xC3, 0x42, 0x16, 0xF8, 0x9A,
                               0x2E, 0x7D}) {
    out.push_back(b);
  }
  const Bytes counts = u32_bytes({0x6A, 2});
  out.insert(out.end(), counts.begin(), counts.end());
  for (const std::uint8_t b : {0x63, 0x49, 0xA5, 0x23, 0x3B, 0x7E, 0xDB, 0x01}) out.push_back(b);
  const Bytes tail = u32_bytes({0, 5, 5, 0});
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

const std::array<std::uint32_t, 32>& default_node_counters() {
  static const std::array<std::uint32_t, 32> counters = [] {
    std::array<std::uint32_t, 32> c{};
    c.fill(0x400);
    c[3] = 0x4000;
    c[4] = 0x10000;
    c[8] = 0x8000;
    return c;
  }();
  return counters;
}

const std::vector<TemplateFolder>& template_folders() {
  static const std::vector<TemplateFolder> folders = {
      {0x122, 0x122, folder_properties("", 1)},
      {0x2223, 0x122, folder_properties("SPAM Search Folder 2", 0)},
      {0x2227, std::nullopt, {int_property(0x660B, 0)}},
      {0x8022, 0x122, folder_properties("Top of Outlook data file", 1)},
      {0x8042, 0x122, folder_properties("Search Root", 0)},
      {0x8062, 0x8022, folder_properties("Deleted Items", 0, "Deleted Items folder")},
      {0x8082, 0x122, folder_properties("IPM_COMMON_VIEWS", 0, "")},
  };
  return folders;
}

const std::vector<TemplateTable>& template_tables() {
  static const std::vector<TemplateTable> tables = [] {
    const auto& s = column_sets();
    constexpr std::array<std::pair<std::uint32_t, ColumnSet>, 27> kTables = {{
        {0x12D, A},  {0x12E, B},  {0x12F, C},  {0x60D, A},  {0x60E, B},  {0x60F, D},  {0x610, E},
        {0x62B, F},  {0x64C, G},  {0x671, H},  {0x692, I},  {0x6B6, J},  {0x6D7, K},  {0x6F8, L},
        {0x2230, E}, {0x802D, M}, {0x802E, N}, {0x802F, D}, {0x804D, O}, {0x804E, B}, {0x804F, D},
        {0x806D, A}, {0x806E, B}, {0x806F, D}, {0x808D, A}, {0x808E, B}, {0x808F, P},
    }};
    std::vector<TemplateTable> out;
    for (const auto& [nid, set] : kTables) out.push_back({nid, &s[set], std::nullopt});
    for (auto& t : out) {
      if (t.nid == 0x12D) t.rows = root_hierarchy_rows();
      if (t.nid == 0x802D) t.rows = top_hierarchy_rows();
      if (t.nid == 0x62B) t.rows = search_folder_list_rows();
    }
    return out;
  }();
  return tables;
}

const TableSchema& template_schema(std::uint32_t nid) {
  const auto& tables = template_tables();
  const auto found = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.nid == nid; });
  return *found->schema;
}

IoResult<std::vector<TemplateBody>> template_bodies() {
  auto store = store_properties_body();
  if (!store.ok()) return base::fail(store.take_error());
  auto names = named_property_map_body();
  if (!names.ok()) return base::fail(names.take_error());
  auto c01 = build_single_page_heap_node(0x9C, 0x20, {u32_bytes({0x40}), make_bth_header(16, 4, 0, 0)});
  if (!c01.ok()) return base::fail(c01.take_error());
  auto e01 = build_single_page_heap_node(
      0xCC, 0x20,
      {u32_bytes({0x40, 1, 0x00200004, 0, 3, 0, 0x10, 0, 0x48B3, 0, 0, 0, 0, 0x1E2}), make_bth_header(4, 4, 0, 0)});
  if (!e01.ok()) return base::fail(e01.take_error());
  return std::vector<TemplateBody>{{0x21, std::move(*store)},   {0x61, std::move(*names)}, {0x201, u32_bytes({0x2223})},
                                   {0xC01, std::move(*c01)},    {0xE01, std::move(*e01)},  {0xEE1, node_cache_body()},
                                   {0xF01, store_state_body()}};
}

}  // namespace pst
