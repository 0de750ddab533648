// The value inspector's rows, the hex dump and the item filter over arbitrary values.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "carving/raw_explorer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> value(data, size);
  const auto rows = carving::inspect_value(value);
  if (rows.empty() || rows.front().first != "Length") std::abort();
  const std::string dump = carving::format_hex_dump(value.first(std::min<std::size_t>(size, 4096)));
  const std::size_t shown = std::min<std::size_t>(size, 4096);
  if (static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n')) != (shown + 15) / 16) std::abort();
  if (dump.size() != shown / 16 * 77 + (shown % 16 == 0 ? 0 : 61 + shown % 16)) std::abort();
  const std::vector<std::string> names = {std::string(reinterpret_cast<const char*>(data), size / 2)};
  const std::vector<nsf::Item> items = {{value, 0, 0}, {value, 0x00A3, 0}};
  (void)carving::filter_raw_items(items, names, std::string(reinterpret_cast<const char*>(data) + size / 2, size - size / 2));
  return 0;
}
