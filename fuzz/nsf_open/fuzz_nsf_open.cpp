// Opens arbitrary bytes as a database and walks everything the open and the enumeration reach.

#include <cstddef>
#include <cstdint>

#include "nsf/bdb.hpp"
#include "nsf/note.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nsf::Bytes bytes(data, size);
  auto db = nsf::open_database(bytes);
  if (!db.ok()) return 0;
  auto enumeration = nsf::enumerate_notes(*db);
  if (enumeration.ok()) (void)nsf::count_unreadable_note_records(*enumeration);
  (void)nsf::build_note_offset_map(*db).size();
  return 0;
}
