// An item table over arbitrary bytes and every value it yields in every display kind.
// Input: u16 item count, u8 table offset, then the record; its last third doubles as the area.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nsf/attachment.hpp"
#include "nsf/item.hpp"
#include "nsf/lmbcs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto count = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::uint64_t table_offset = data[2];
  const nsf::Bytes record(data + 3, size - 3);
  const nsf::Bytes area = record.subspan(record.size() - record.size() / 3);
  const auto table = nsf::parse_item_table(record, count, table_offset, area);
  (void)nsf::sum_non_summary_lengths(record, count, table_offset);
  for (const nsf::Item& item : table.items) {
    for (int kind = 0; kind <= static_cast<int>(nsf::ValueKind::Unknown); ++kind) {
      const std::string text = nsf::format_item_value(item, static_cast<nsf::ValueKind>(kind));
      // The view of printable text is exactly the display text.
      if (const auto view = nsf::printable_text_view(item, static_cast<nsf::ValueKind>(kind))) {
        if (*view != text) std::abort();
      }
    }
    (void)nsf::decode_file_object(item);
    // Entries read as views decode as the list does.
    if (const auto list = nsf::decode_text_list(item)) {
      const auto entries = nsf::text_list_entries(item);
      if (!entries) std::abort();
      std::string buffer;
      std::size_t i = 0;
      for (const nsf::Bytes entry : *entries) {
        if (nsf::decode_lmbcs(entry, buffer) != (*list)[i++]) std::abort();
      }
      if (i != list->size()) std::abort();
    }
    (void)nsf::decode_timedate(item.value.first(std::min<std::size_t>(item.value.size(), 8)));
  }
  return 0;
}
