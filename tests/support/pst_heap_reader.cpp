#include "support/pst_heap_reader.hpp"

#include "pst/ndb/read_write.hpp"

namespace test_support {

pst::Bytes HeapView::allocation(std::uint32_t hid) const {
  const auto& page = pages.at(hid >> 16);
  const std::size_t k = (hid >> 5) & 0x7FF;
  const std::size_t map = pst::load_u16(page, 0);
  const std::size_t start = pst::load_u16(page, map + 2 + 2 * k);
  const std::size_t end = pst::load_u16(page, map + 4 + 2 * k);
  return pst::Bytes(page.begin() + static_cast<std::ptrdiff_t>(start), page.begin() + static_cast<std::ptrdiff_t>(end));
}

std::uint32_t HeapView::user_root() const { return pst::load_u32(pages.at(0), 4); }
std::uint8_t HeapView::client_signature() const { return pages.at(0)[3]; }

std::map<std::uint16_t, PropertyRecord> property_records(const HeapView& heap) {
  const pst::Bytes header = heap.allocation(heap.user_root());
  std::map<std::uint16_t, PropertyRecord> out;
  const std::uint32_t root = pst::load_u32(header, 4);
  if (root == 0) return out;
  const pst::Bytes records = heap.allocation(root);
  for (std::size_t at = 0; at + 8 <= records.size(); at += 8) {
    out[pst::load_u16(records, at)] = {pst::load_u16(records, at + 2), pst::load_u32(records, at + 4)};
  }
  return out;
}

pst::Bytes property_bytes(const HeapView& heap, std::uint16_t id) {
  const auto records = property_records(heap);
  const std::uint32_t hnid = records.at(id).hnid;
  return hnid == 0 ? pst::Bytes{} : heap.allocation(hnid);
}

TableView read_table(const HeapView& heap) {
  TableView view;
  const pst::Bytes info = heap.allocation(heap.user_root());
  view.row_width = pst::load_u16(info, 8);
  view.rows_hnid = pst::load_u32(info, 14);
  const pst::Bytes bth = heap.allocation(pst::load_u32(info, 10));
  view.index_levels = bth[3];
  const std::uint32_t root = pst::load_u32(bth, 4);
  std::vector<std::uint32_t> leaves;
  if (root != 0 && view.index_levels == 0) leaves.push_back(root);
  if (root != 0 && view.index_levels == 1) {
    const pst::Bytes level = heap.allocation(root);
    for (std::size_t at = 0; at + 8 <= level.size(); at += 8) leaves.push_back(pst::load_u32(level, at + 4));
  }
  for (const auto leaf : leaves) {
    const pst::Bytes records = heap.allocation(leaf);
    for (std::size_t at = 0; at + 8 <= records.size(); at += 8) {
      view.row_index.emplace_back(pst::load_u32(records, at), pst::load_u32(records, at + 4));
    }
  }
  view.row_count = static_cast<std::uint32_t>(view.row_index.size());
  if (view.rows_hnid != 0 && (view.rows_hnid & 0x1F) == 0) view.row_matrix = heap.allocation(view.rows_hnid);
  return view;
}

}  // namespace test_support
