// The checkpoint reader over arbitrary text; what it accepts is written back and must read the same,
// and the resume check runs over the input's own bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "carving/carve_checkpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loaded = carving::parse_carve_checkpoint(text);
  if (!loaded) return 0;
  const carving::Checkpoint& c = loaded->checkpoint;
  std::string joined;
  for (const carving::CarvedRow& row : c.carved) {
    if (!joined.empty()) joined += ',';
    joined += carving::serialise_carved_row(row);
  }
  const std::string again = carving::serialise_checkpoint(
      "p", loaded->captured_utc,
      {c.file_len, c.next_offset, c.sessions, c.signature_positions, c.already_enumerated, c.carved_count, c.hit_result_cap},
      joined);
  const auto reread = carving::parse_carve_checkpoint(again);
  if (!reread || reread->checkpoint != c) std::abort();
  (void)carving::checkpoint_resumable(*loaded, {data, size}, {});
  return 0;
}
