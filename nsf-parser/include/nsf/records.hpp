#pragma once
// Records outside the normal note walk: what RRV entries point at that is not a note (objects and
// other allocations), and the structural validation of a note record found at any byte offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The structural checks a note candidate is put through, in the order they are made. The first six
// are required; the last two are recorded only when they hold.
enum class CandidateCheck : std::uint8_t {
  SignatureAndHeader,
  SizeFitsFile,
  NonZeroRrv,
  ModifiedDecodes,
  NonZeroClass,
  ItemCountFits,
  NonSummaryInside,
  CreatedDecodes,
};
inline constexpr std::size_t candidate_check_count = 8;

// The fixed text of a check, as examiners read it in lists and exports.
std::string_view candidate_check_text(CandidateCheck check);
// The check whose text this is exactly, or none.
std::optional<CandidateCheck> candidate_check_from_text(std::string_view text);

// The checks a candidate passed, one bit each: validation runs at every signature in a file, and a
// set of bits costs no allocation on the path that rejects.
class CandidateChecks {
 public:
  void add(CandidateCheck check) { bits_ |= bit(check); }
  bool has(CandidateCheck check) const { return (bits_ & bit(check)) != 0; }
  std::size_t count() const { return static_cast<std::size_t>(__builtin_popcount(bits_)); }
  // The passed checks in check order.
  std::vector<CandidateCheck> list() const;
  std::uint8_t bits() const { return bits_; }
  bool operator==(const CandidateChecks&) const = default;

 private:
  static std::uint8_t bit(CandidateCheck check) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(check)); }
  std::uint8_t bits_ = 0;
};

struct NoteCandidate {
  RawNoteHeader header;
  CandidateChecks passed;
};

// What validation knows of the file beyond its bytes. With the ODS, the header's longer fields count
// only when the record's own size holds its layout's full header, and below ODS 41 the non-summary
// position is a byte offset; with an opened database, a position naming a non-summary bucket slot is
// resolved as the reader resolves it. Without either, the newest layout is assumed.
struct CandidateLayout {
  std::optional<Ods> ods;
  const Database* database = nullptr;
};

NonNoteRecords list_non_note_records(Bytes bytes, const NoteEnumeration& enumeration);
NsfResult<RawNoteHeader> decode_raw_note_header(Bytes from_candidate);
// None unless the record at `offset` passes the six checks that make it a note record. Reads only the
// record header (and, for a bucket-slot position, the database's slot table).
std::optional<NoteCandidate> validate_note_candidate(Bytes bytes, std::uint64_t offset,
                                                     const CandidateLayout& layout = {});

}  // namespace nsf
