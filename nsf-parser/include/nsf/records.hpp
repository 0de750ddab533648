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

// The fields of a note record header as stored, for a record found anywhere in the file.
struct RawNoteHeader {
  std::uint32_t record_size = 0;
  std::uint32_t note_id = 0;
  Unid unid{};
  std::uint32_t sequence = 0;
  RawTimedate sequence_time{};
  std::uint16_t status_flags = 0;
  std::uint16_t note_class = 0;
  RawTimedate modified{};
  std::uint16_t item_count = 0;
  std::uint16_t header_word_54 = 0;
  std::uint32_t non_summary_position = 0;
  std::uint32_t non_summary_size = 0;
  // Present together when the bytes hold the full 100-byte header, whatever the layout.
  std::optional<RawTimedate> timedate_64;
  std::optional<RawTimedate> created;
  std::optional<std::uint32_t> word_80;
  std::optional<std::uint32_t> word_86;
  std::optional<std::uint32_t> word_94;
};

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
