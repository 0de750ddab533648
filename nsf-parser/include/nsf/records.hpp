#pragma once
// Records outside the normal note walk: what RRV entries point at that is not a note (objects and
// other allocations), and the structural validation of a note record found at any byte offset.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nsf/database.hpp"
#include "nsf/error.hpp"
#include "nsf/note.hpp"

namespace nsf {

struct NonNoteRecord {
  bool plausible = false;
  std::uint32_t stated_length = 0;
  std::uint64_t file_offset = 0;
  std::uint32_t rrv_id = 0;
  std::uint16_t signature = 0;  // first two bytes, low byte first
  bool operator==(const NonNoteRecord&) const = default;
};

struct NonNoteRecords {
  std::vector<NonNoteRecord> records;
  // Foreign slots in summary buckets: counted, they have no file location of their own.
  std::uint64_t summary_slots = 0;
  // Withheld slots the enumeration counted but did not record (past its cap), so never examined
  // here. Not 0 means the list is incomplete.
  std::uint64_t unexamined_slots = 0;
};

// The fields of a note record header as stored, for a record found anywhere in the file: the
// file offset is 0 and the note id is the record's own. The fields from offset 64 on are present
// together when the bytes hold the full 100-byte header, whatever the layout.
using RawNoteHeader = NoteHeader;

struct NoteCandidate {
  RawNoteHeader header;
  std::vector<std::string> passed_checks;  // names in check order
};

NonNoteRecords list_non_note_records(Bytes bytes, const NoteEnumeration& enumeration);
NsfResult<RawNoteHeader> decode_raw_note_header(Bytes from_candidate);
// None unless the record at `offset` passes the six checks that make it a note record. Reads only the
// record header.
std::optional<NoteCandidate> validate_note_candidate(Bytes bytes, std::uint64_t offset);

}  // namespace nsf
