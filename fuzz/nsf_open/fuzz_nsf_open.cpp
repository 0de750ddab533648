// Opens arbitrary bytes as a database and walks everything the open and the enumeration reach: each
// note's items, body and attachments, the non-note records, and the open diagnosis.

#include <cstddef>
#include <cstdint>

#include "nsf/attachment.hpp"
#include "nsf/bdb.hpp"
#include "nsf/body.hpp"
#include "nsf/diagnosis.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "nsf/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nsf::Bytes bytes(data, size);
  (void)nsf::diagnose_open_failure(bytes);
  auto db = nsf::open_database(bytes);
  if (!db.ok()) return 0;
  auto enumeration = nsf::enumerate_notes(*db);
  if (enumeration.ok()) {
    (void)nsf::count_unreadable_note_records(*enumeration);
    (void)nsf::list_non_note_records(bytes, *enumeration);
    constexpr std::size_t notes_per_run = 64;  // keeps one run short on files of many notes
    for (std::size_t i = 0; i < enumeration->notes.size() && i < notes_per_run; ++i) {
      const nsf::NoteHeader& note = enumeration->notes[i];
      (void)nsf::read_item_table(*db, note);
      (void)nsf::read_note_body(*db, note);
      (void)nsf::count_undecodable_file_items(*db, note);
    }
  }
  (void)nsf::build_note_offset_map(*db).size();
  return 0;
}
