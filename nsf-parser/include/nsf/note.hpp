#pragma once
// Notes reached through the RRV buckets: note headers, the walk over every bucket entry with an
// account of each entry that yields no note, and the note id to file offset map.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "nsf/database.hpp"
#include "nsf/error.hpp"

namespace nsf {

using Unid = std::array<std::uint8_t, 16>;

// Where a note's item table starts: the length of the full note header of the file's layout
// (72 bytes below ODS 20, 84 up to ODS 40, 100 above).
std::uint32_t note_header_length(Ods ods);
// The fixed part every note record has, whatever its layout.
inline constexpr std::uint32_t min_note_record_bytes = 64;

struct NoteHeader {
  std::uint64_t file_offset = 0;
  std::uint32_t note_id = 0;  // the id of the entry it was found under, equal to the record's own
  std::uint32_t record_size = 0;
  Unid unid{};
  std::uint32_t sequence = 0;
  RawTimedate sequence_time{};
  std::uint16_t status_flags = 0;
  std::uint16_t note_class = 0;  // 1 is a document
  RawTimedate modified{};
  std::uint16_t item_count = 0;
  std::uint16_t header_word_54 = 0;
  std::uint32_t non_summary_position = 0;
  std::uint32_t non_summary_size = 0;
  // Fields of the longer header forms; absent when the layout lacks them or the record ends before them.
  std::optional<RawTimedate> timedate_64;
  std::optional<RawTimedate> created;
  std::optional<std::uint32_t> word_80;
  std::optional<std::uint32_t> word_86;
  std::optional<std::uint32_t> word_94;
  // The length of the summary slot the record was read from (0 for a record reached directly). Real
  // files state record sizes a few bytes short of their values while the slot holds them all.
  std::uint32_t summary_slot_length = 0;
};

// The fields of the fixed 64-byte part of a note record (`record` holds at least 64 bytes); the file
// offset and the fields of the longer header forms are left for the caller.
NoteHeader decode_fixed_note_fields(Bytes record);

// A deletion stub: a note record that ends before its layout's full header, so it holds no item
// table (its item count, when not 0, names items that are not there). Such records stand where a note
// was deleted; they are kept as notes because they are evidence of the deletion.
bool is_deletion_stub(const NoteHeader& note, Ods ods);

struct WithheldReason {
  // Another note sits where the entry points.
  struct Stale {
    std::uint16_t note_class;
    std::uint32_t note_id;
    bool operator==(const Stale&) const = default;
  };
  // Not a note signature, or a note record too short for a note header: the first two bytes as a
  // u16, low byte first (only those that exist; 0 when none).
  struct Foreign {
    std::uint16_t signature;
    bool operator==(const Foreign&) const = default;
  };
  // The position lies past the end of the file, or a summary reference cannot be resolved.
  struct PastEnd {
    bool operator==(const PastEnd&) const = default;
  };
  std::variant<Stale, Foreign, PastEnd> value;

  template <class V>
  const V* as() const { return std::get_if<V>(&value); }
  bool operator==(const WithheldReason&) const = default;
};

struct SlotLocation {
  struct RrvPosition {  // direct entry above ODS 40, in 256-byte units
    std::uint32_t units;
    bool operator==(const RrvPosition&) const = default;
  };
  struct SummarySlot {
    std::uint32_t bucket_index;
    std::uint16_t slot;
    bool operator==(const SummarySlot&) const = default;
  };
  struct ByteOffset {  // ODS 40 and below
    std::uint64_t offset;
    bool operator==(const ByteOffset&) const = default;
  };
  std::variant<RrvPosition, SummarySlot, ByteOffset> value;

  template <class V>
  const V* as() const { return std::get_if<V>(&value); }
  bool operator==(const SlotLocation&) const = default;
};

struct WithheldSlot {
  SlotLocation location;
  WithheldReason reason;
  std::uint32_t note_id = 0;  // the id the entry stands for
  bool operator==(const WithheldSlot&) const = default;
};

// A place the header or the bucket descriptor block names as a bucket that could not be walked as
// an RRV bucket. Without this account an encrypted or damaged database would read as an empty one.
struct SkippedBucket {
  enum class Reason : std::uint8_t {
    BadSignature,  // the bytes there are not an RRV bucket (`observed` holds the first two)
    PastEnd,       // the bucket does not fit in the file
    Overlapping,   // it overlaps a bucket already walked (its entries would be walked twice)
    TooSmall,      // no whole entry fits in the bucket size
  };
  std::uint64_t position = 0;
  Reason reason = Reason::BadSignature;
  std::array<std::uint8_t, 2> observed{};
  bool named_by_header = false;  // the data or non-data RRV bucket position of the header
  bool operator==(const SkippedBucket&) const = default;
};

inline constexpr std::size_t max_recorded_withheld_slots = 10'000;
inline constexpr std::size_t max_recorded_skipped_buckets = 10'000;

struct NoteEnumeration {
  std::vector<NoteHeader> notes;            // walk order
  std::vector<WithheldSlot> withheld;       // walk order, at most max_recorded_withheld_slots
  std::uint64_t withheld_total = 0;         // all withheld slots, also those past the cap
  std::uint64_t summary_entries_seen = 0;   // 0 for ODS 40 and below
  std::uint64_t direct_entries_examined = 0;
  bool capped = false;                      // a withheld slot went unrecorded because of the cap
  std::uint64_t deletion_stubs = 0;         // notes among `notes` that are deletion stubs
  std::vector<SkippedBucket> skipped_buckets;  // at most max_recorded_skipped_buckets
  std::uint64_t skipped_buckets_total = 0;
  // Newer superblock copies whose bodies did not read, so an older copy supplied the page table.
  std::vector<std::pair<std::uint8_t, NsfError>> unreadable_superblock_copies;
};

// The RRV buckets of a database, already checked: each fits in the file, carries the RRV signature of
// its layout, holds at least one entry and overlaps no other. Walk order: first seen (ODS 40 and
// below) or ascending position (above).
struct RrvBuckets {
  std::vector<std::uint64_t> positions;
  std::uint64_t bucket_size = 0;
  std::vector<SkippedBucket> skipped;  // at most max_recorded_skipped_buckets
  std::uint64_t skipped_total = 0;
};

using NoteHeaderResult = base::Result<NoteHeader, WithheldReason>;

// Reads the note header at `file_offset`; `record` holds the bytes available from there.
NoteHeaderResult read_note_header(Ods ods, std::uint32_t expected_note_id, std::uint64_t file_offset, Bytes record);

RrvBuckets collect_legacy_rrv_buckets(const Database& db);
NsfResult<RrvBuckets> collect_rrv_bucket_positions(const Database& db);

NsfResult<NoteEnumeration> enumerate_notes(const Database& db);

// Recorded withheld slots that are note records the reader could not use: PastEnd, or Foreign with
// the note signature 04 00.
std::uint64_t count_unreadable_note_records(const NoteEnumeration& enumeration);

// A place in a summary bucket that may hold the record a reference names.
struct SummarySlotExtent {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};
// The place of slot `slot` of non-summary bucket `bucket_index` (1-based). Above ODS 40 a note's
// non-summary object is either at a position in 256-byte units or, with bit 31 of that position set,
// in such a bucket; those buckets are listed in their own table of the superblock body.
std::optional<SummarySlotExtent> non_summary_slot(const Database& db, std::uint32_t bucket_index, std::uint16_t slot);
// The page table's source, read once and kept in the handle.
const SummaryPageSource& load_summary_page_source(const Database& db);

// The database's note id -> record offset map, built on the first call and kept in the handle.
const NoteOffsetMap& build_note_offset_map(const Database& db);

}  // namespace nsf
