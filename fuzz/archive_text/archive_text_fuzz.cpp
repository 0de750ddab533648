// An attachment from anywhere: reading its archive member texts must count what it could not
// read and return bounded texts, never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "search/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  search::ArchiveCoverage coverage;
  const auto texts = search::read_archive_member_texts(std::as_bytes(std::span(data, size)), coverage);
  if (texts.size() != coverage.members_searched) __builtin_trap();
  if (coverage.archives_opened + coverage.archives_unopened > 1) __builtin_trap();
  std::uint64_t held = 0;
  for (const auto& t : texts) held += t.text.size();
  // Every byte read may become at most three (U+FFFD for one ill-formed byte).
  if (held > 3 * search::archive_read_budget) __builtin_trap();
  return 0;
}
