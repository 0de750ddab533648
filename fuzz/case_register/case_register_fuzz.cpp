// The case register reader over arbitrary text: it either refuses the text or gives a register that
// the writer turns back into text the reader takes again, unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "search/case_sources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reg = search::parse_case_register(text);
  if (!reg) return 0;
  const auto again = search::parse_case_register(search::serialize_case_register(*reg));
  // The JSON reader takes only valid UTF-8, so every text survives the round trip unchanged.
  if (!again || !(*again == *reg)) std::abort();
  (void)search::summarize_case_register(*again);
  for (const search::Source* source : search::list_sources_by_first_seen(*again)) {
    (void)search::make_source_display_name(*source);
    (void)search::describe_coverage(source->coverage);
  }
  return 0;
}
