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
#include "nsf/item.hpp"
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

// The bytes of a record that validation reads: its full raw header, or fewer at the end of the file.
inline constexpr std::uint64_t note_candidate_head_bytes = 100;
// The largest record size a candidate may state.
inline constexpr std::uint32_t max_candidate_record_size = 16'777'216;

// The six required checks on the first 64 bytes of a record that has `room` bytes to the end of the
// file (at least 64): signature, stated size (at least 64, at most the largest, inside the file),
// RRV identifier, modification time, note class and item count. Validation starts with them; inline
// for scans that put every signature in a file through them.
inline bool passes_required_note_checks(const std::uint8_t* head, std::uint64_t room) {
  const auto u16 = [head](unsigned at) { return static_cast<std::uint32_t>(head[at] | (head[at + 1] << 8)); };
  const auto u32 = [u16](unsigned at) { return u16(at) | (u16(at + 2) << 16); };
  const std::uint32_t record_size = u32(2);
  return head[0] == 0x04 && head[1] == 0x00 && record_size >= min_note_record_bytes &&
         record_size <= max_candidate_record_size && record_size <= room && u32(6) != 0 && u16(40) != 0 &&
         u16(50) <= record_size && timedate_decodes(u32(42), u32(46));
}
// The same validation for a caller holding the record's first bytes in a buffer of its own: `head`
// holds the bytes at `offset` of a file of `file_len` bytes, exactly min(file_len - offset,
// note_candidate_head_bytes) of them (otherwise none is returned).
std::optional<NoteCandidate> validate_note_candidate_head(Bytes head, std::uint64_t offset, std::uint64_t file_len,
                                                          const CandidateLayout& layout = {});

}  // namespace nsf
