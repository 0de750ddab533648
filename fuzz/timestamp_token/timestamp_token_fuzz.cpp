// The check that a time-stamp reply answers the query that was sent, over hostile DER: the input is
// a little-endian 16-bit query length, the query, then the reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "custody/custody_timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t query_size = std::min<std::size_t>(size - 2, data[0] | (std::size_t{data[1]} << 8));
  const std::span<const std::uint8_t> query(data + 2, query_size);
  const std::span<const std::uint8_t> reply(data + 2 + query_size, size - 2 - query_size);
  (void)custody::check_token_answers_query(query, reply);
  return 0;
}
