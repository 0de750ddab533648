// Reading fields out of openssl's text output, which holds whatever the authority's token says: the
// first line of the input is the field name, the rest the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "custody/custody_timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view field = input.substr(0, lf == std::string_view::npos ? input.size() : lf);
  const std::string_view text = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  if (const auto value = custody::read_openssl_field(text, field); value && value->empty()) std::abort();
  (void)custody::is_token_granted(text);
  (void)custody::trim_process_output(text);
  return 0;
}
