// CD records over arbitrary bytes, rendered into a body.

#include <cstddef>
#include <cstdint>

#include "nsf/cd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nsf::Bytes bytes(data, size);
  const auto body = nsf::render_rich_text(nsf::iterate_cd_records(bytes, 0));
  (void)nsf::is_blank_body(body);
  (void)nsf::render_composite_values({bytes, bytes.subspan(size / 2)});
  return 0;
}
