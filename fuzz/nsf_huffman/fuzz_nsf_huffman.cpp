// The Huffman decoder over arbitrary bytes. Input: u32 declared size (capped so that a run stays
// short; the decoder's own output grows only with decoded symbols), then the object data.

#include <cstddef>
#include <cstdint>

#include "nsf/huff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t declared = (data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24)) % (1u << 22);
  (void)nsf::decode_huffman_object(nsf::Bytes(data + 4, size - 4), declared);
  return 0;
}
