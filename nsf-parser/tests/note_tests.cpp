/*
 * Assembles small databases byte by byte in memory, runs the note header reader, the enumerator
 * and the note offset map over them, and compares the results with hand-worked values. Images have
 * to be built in dependency order: a note or bucket is added first, because its returned offset is
 * what the bucket entry, bucket descriptor or file header then stores. Enumeration results are
 * checked from several sides at once: notes found, slots withheld with a reason, buckets skipped,
 * and the counters. Legacy images (ODS 17 to 40 here) use byte offsets, while the ODS 43 images
 * use positions in 256-byte units.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nsf/note.hpp"
#include "support/nsf_image.hpp"

namespace {

using nsf::WithheldReason;
using test_support::PlannedNote;
using test_support::NsfImage;

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. A failed open is therefore recorded, but execution still reaches the
// dereference.
nsf::Database database_of(const std::vector<std::uint8_t>& bytes) {
  auto db = nsf::open_database(bytes);
  EXPECT_TRUE(db.ok());
  return *db;
}

// Ids step by 4 because the enumerator derives an id from the slot: bucket base plus 4 times the
// entry index. With first = 0x104, note 7 gets id 0x120 and seed 7. The seed is one byte, so it
// wraps after 256 notes and identifies a note only within such a run.
std::vector<PlannedNote> notes_with_ids(std::uint32_t first, std::size_t count, std::uint32_t extra = 16) {
  std::vector<PlannedNote> notes;
  for (std::size_t i = 0; i < count; ++i) {
    PlannedNote n;
    n.note_id = first + 4 * static_cast<std::uint32_t>(i);
    n.extra_bytes = extra;
    n.unid_seed = static_cast<std::uint8_t>(i);
    notes.push_back(n);
  }
  return notes;
}

TEST(NoteHeader, OutcomesOfOneRecord) {
  struct Case {
    const char* what;
    std::uint32_t ods;
    std::vector<std::uint8_t> record;
    std::uint32_t expected_id;
    std::optional<WithheldReason> withheld;  // none: a note
  };
  const NsfImage legacy(20), newer(43);
  // Well formed in itself, but it is read below as note 0x20. The Stale reason must carry what the
  // record says, class 0x8 and id 0x24, not the id that was asked for.
  auto other_id = legacy.note_record({.note_id = 0x24, .note_class = 0x8});
  auto foreign = newer.note_record({.note_id = 0x10});
  // Changes the low byte of the little-endian signature, so the reason reports 0x0001. The
  // one-byte case follows the same rule: a lone 0x04 is reported as 0x0004, the absent high byte
  // counting as zero.
  foreign[0] = 0x01;
  auto tiny_size = legacy.note_record({.note_id = 0x10});
  // Byte 2 is the low byte of the record's stated size; 63 is one below the smallest size
  // accepted. The signature is still right, so Foreign here carries 0x0004.
  tiny_size[2] = 63;
  auto truncated_legacy = legacy.note_record({.note_id = 0x10});
  // 70 bytes would hold the 64-byte short form but not the 84-byte header of ODS 20. A cut legacy
  // header is refused, whereas the next test shows ODS 43 accepting 80 bytes as a short form.
  truncated_legacy.resize(70);
  const Case cases[] = {
      {"another note sits there", 20, other_id, 0x20, WithheldReason{WithheldReason::Stale{0x8, 0x24}}},
      {"not a note signature", 43, foreign, 0x10, WithheldReason{WithheldReason::Foreign{0x0001}}},
      {"no bytes", 20, {}, 0x10, WithheldReason{WithheldReason::Foreign{0}}},
      {"one byte", 20, {0x04}, 0x10, WithheldReason{WithheldReason::Foreign{0x0004}}},
      {"record states fewer than 64 bytes", 20, tiny_size, 0x10, WithheldReason{WithheldReason::Foreign{0x0004}}},
      {"legacy header cut by the file end", 20, truncated_legacy, 0x10, WithheldReason{WithheldReason::Foreign{0x0004}}},
      {"legacy note", 20, legacy.note_record({.note_id = 0x10}), 0x10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 0x400 does not index into the record, which is passed as its own buffer; it is the offset
    // the header must report back as file_offset.
    auto r = nsf::read_note_header(nsf::Ods{c.ods}, c.expected_id, 0x400, c.record);
    if (c.withheld) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.withheld);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->file_offset, 0x400u);
    }
  }
}

// Optional header fields depend on three limits together: the layout of the ODS, the size the
// record states, and the bytes at hand. Each row makes a different limit decide. In the first row
// 157 bytes would hold even a 100-byte header, so the missing created time is due to the ODS 17
// layout alone.
TEST(NoteHeader, LongFieldsFollowTheLayoutAndTheRecordsOwnSize) {
  struct Case {
    const char* what;
    std::uint32_t ods;
    std::uint32_t record_size;    // 0: full header + 40
    std::size_t available;        // bytes handed to the reader
    bool timedate_64, created, words_86_94, stub;
  };
  const Case cases[] = {
      {"ODS 17: 72-byte header, no created time", 17, 157, 400, true, false, false, false},
      {"ODS 20: 84-byte header", 20, 0, 400, true, true, false, false},
      {"ODS 43: 100-byte header", 43, 0, 400, true, true, true, false},
      {"ODS 43 with 80 bytes left: short form", 43, 0, 80, false, false, false, false},
      {"ODS 20 deletion stub followed by more bytes", 20, 64, 400, false, false, false, true},
      {"ODS 17 deletion stub", 17, 64, 400, false, false, false, true},
      {"ODS 43 deletion stub", 43, 64, 400, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NsfImage image(c.ods);
    auto record = image.note_record({.note_id = 0x20FA, .status_flags = 3, .record_size = c.record_size, .extra_bytes = 40});
    // Padding comes before cutting so that a 64-byte stub is followed by 0xEE bytes up to 400. A
    // reader that looked only at the bytes available would take that filler for a created time and
    // the later words.
    record.resize(std::max<std::size_t>(record.size(), 400), 0xEE);  // whatever follows the record
    record.resize(c.available);
    auto r = nsf::read_note_header(nsf::Ods{c.ods}, 0x20FA, 0, record);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->timedate_64.has_value(), c.timedate_64);
    EXPECT_EQ(r->created.has_value(), c.created);
    EXPECT_EQ(r->word_80.has_value(), c.created);
    EXPECT_EQ(r->word_86.has_value(), c.words_86_94);
    EXPECT_EQ(r->word_94.has_value(), c.words_86_94);
    EXPECT_EQ(nsf::is_deletion_stub(*r, nsf::Ods{c.ods}), c.stub);
    EXPECT_EQ(r->status_flags, 3);
    EXPECT_EQ(r->note_class, 1);
  }
  // These pin both edges of the layout ranges: 20 and 40 share the 84-byte header, and 41 is the
  // first with 100 bytes.
  EXPECT_EQ(nsf::note_header_length({17}), 72u);
  EXPECT_EQ(nsf::note_header_length({20}), 84u);
  EXPECT_EQ(nsf::note_header_length({40}), 84u);
  EXPECT_EQ(nsf::note_header_length({41}), 100u);
}

TEST(LegacyEnumeration, WalksEveryBucketInOrder) {
  for (const std::uint32_t ods : {17u, 20u, 40u}) {
    SCOPED_TRACE(ods);
    const auto planned = notes_with_ids(0x104, 1500);  // two buckets
    const auto bytes = test_support::build_legacy_database(ods, planned);
    auto e = nsf::enumerate_notes(database_of(bytes));
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e->notes.size(), planned.size());
    EXPECT_EQ(e->notes.front().note_id, 0x104u);
    EXPECT_EQ(e->notes.back().note_id, planned.back().note_id);
    // Ties the header to its slot: the planned note at index 7 was seeded with 7, so a shifted or
    // reordered walk would show another first byte.
    EXPECT_EQ(e->notes[7].unid[0], 7);
    EXPECT_EQ(e->direct_entries_examined, planned.size());
    EXPECT_EQ(e->summary_entries_seen, 0u);
    EXPECT_EQ(e->withheld_total, 0u);
    EXPECT_TRUE(e->skipped_buckets.empty());
  }
}

TEST(LegacyEnumeration, EntryAtAndPastTheFileEnd) {
  NsfImage image(20);
  image.set_rrv_bucket_size(64);
  // The two entries start as zero placeholders, since the file end is known only after the bucket
  // has been added. They are patched in place: entries are 4 bytes each after a 10-byte bucket
  // header, hence offsets 10 and 14.
  const auto bucket = image.add_legacy_bucket(0x10, {0, 0}, 64);
  image.set_data_rrv_bucket(static_cast<std::uint32_t>(bucket));
  const auto end = static_cast<std::uint32_t>(image.bytes().size());
  image.put_u32(bucket + 10, end);
  image.put_u32(bucket + 14, end + 1);
  auto e = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e->withheld.size(), 2u);
  // An offset equal to the file size is still a valid position with no bytes left, so it reads as
  // Foreign with signature 0. One byte further is PastEnd. The ids 0x10 and 0x14 come from the
  // slots, as there is no record to read them from.
  EXPECT_EQ(e->withheld[0], (nsf::WithheldSlot{{nsf::SlotLocation::ByteOffset{end}}, {WithheldReason::Foreign{0}}, 0x10}));
  EXPECT_EQ(e->withheld[1],
            (nsf::WithheldSlot{{nsf::SlotLocation::ByteOffset{end + 1}}, {WithheldReason::PastEnd{}}, 0x14}));
  EXPECT_EQ(nsf::count_unreadable_note_records(*e), 1u);
}

TEST(LegacyEnumeration, BucketNamedTwiceIsWalkedOnceAndBadBucketsAreAccounted) {
  NsfImage image(20);
  image.set_rrv_bucket_size(4096);
  const auto note = image.add_note({.note_id = 0x10});
  const auto bucket = image.add_legacy_bucket(0x10, {static_cast<std::uint32_t>(note)}, 4096);
  const auto not_a_bucket = image.add_note({.note_id = 0x99});
  image.set_data_rrv_bucket(static_cast<std::uint32_t>(bucket));
  image.set_non_data_rrv_bucket(static_cast<std::uint32_t>(not_a_bucket));
  // The descriptor list repeats the bucket the header already names, and adds a position in its
  // middle. That second position has no bucket signature, so it is reported as BadSignature
  // although it also overlaps the first bucket.
  image.set_legacy_bdb({{bucket}, {bucket + 2048}}, {});
  image.append(8192);  // both candidates fit in the file
  auto e = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->notes.size(), 1u);
  ASSERT_EQ(e->skipped_buckets.size(), 2u);
  // The note record planted as a bucket begins with 04 00, and those two bytes are kept in the
  // skip entry. The final true marks it as named by the file header.
  EXPECT_EQ(e->skipped_buckets[0],
            (nsf::SkippedBucket{not_a_bucket, nsf::SkippedBucket::Reason::BadSignature, {0x04, 0x00}, true}));
  EXPECT_EQ(e->skipped_buckets[1].reason, nsf::SkippedBucket::Reason::BadSignature);
  EXPECT_FALSE(e->skipped_buckets[1].named_by_header);
  EXPECT_EQ(e->skipped_buckets_total, 2u);
}

TEST(LegacyEnumeration, WithheldSlotsAreCappedButCounted) {
  NsfImage image(20);
  // 10 + 4 * 10,001 = 40,014 bytes, which still fits the 16-bit size. That gives one slot more
  // than the 10,000 withheld slots that are recorded, so the list stops while the total and the
  // examined count go on.
  const std::uint16_t size = 10 + 4 * 10'001;
  image.set_rrv_bucket_size(size);
  const auto bucket = image.add_legacy_bucket(0x4, std::vector<std::uint32_t>(10'001, 0x300), size);
  image.set_data_rrv_bucket(static_cast<std::uint32_t>(bucket));
  auto e = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->withheld.size(), 10'000u);
  EXPECT_EQ(e->withheld_total, 10'001u);
  EXPECT_TRUE(e->capped);
  EXPECT_EQ(e->direct_entries_examined, 10'001u);
}

TEST(NewerEnumeration, DirectAndSummaryEntriesBothReachNotes) {
  const auto direct = notes_with_ids(0x8, 700);
  // Starts well above the direct ids, which end at 0x8 + 4 * 699 = 0xAF4, so the two sets share no
  // id and 800 notes are expected.
  const auto summarised = notes_with_ids(0x4000, 100);
  const auto bytes = test_support::build_newer_database(43, direct, summarised);
  auto e = nsf::enumerate_notes(database_of(bytes));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->notes.size(), 800u);
  EXPECT_EQ(e->direct_entries_examined, 700u);
  EXPECT_EQ(e->summary_entries_seen, 100u);
  EXPECT_EQ(e->withheld_total, 0u);
  EXPECT_EQ(e->notes.back().note_id, summarised.back().note_id);
  // The last note came through a summary bucket, so this shows that such records are also read
  // with the full 100-byte header.
  EXPECT_TRUE(e->notes.back().word_94.has_value());
}

// A newer image with one bucket whose entries the test writes itself.
struct OneBucket {
  NsfImage image{43};
  std::uint64_t bucket = 0;
  // The bucket is added before the descriptor that stores its position. The fourth superblock
  // value is the bucket size; 0 leaves the header's 4096 in force. The pages become the summary
  // buckets, with summary index 1 naming the first of them.
  explicit OneBucket(const std::vector<std::uint64_t>& entries, std::vector<std::uint32_t> pages = {}) {
    image.set_rrv_bucket_size(4096);
    bucket = image.add_bucket(0x100, entries, 4096);
    image.add_compressed_bdb(0, 1, {{bucket}}, {});
    image.add_superblock({0, 1, 0, 0, std::move(pages)});
  }
};

TEST(NewerEnumeration, SummaryReferenceOutcomes) {
  NsfImage image(43);
  image.set_rrv_bucket_size(4096);
  // Summary bucket index 1 holds one record, note 0x100, in slot 1; index 2 does not exist.
  const auto summary = image.add_summary_bucket({image.note_record({.note_id = 0x100})});
  // Six entries from base 0x100 take ids 0x100 to 0x114. The entry (1, 1) does reach the record of
  // note 0x100, but it sits in the fourth slot and so stands for 0x10C, which makes the record
  // stale.
  const auto bucket = image.add_bucket(0x100,
                                       {NsfImage::summary_entry(1, 0), NsfImage::summary_entry(2, 1),
                                        NsfImage::summary_entry(1, 9), NsfImage::summary_entry(1, 1),
                                        NsfImage::summary_entry(0, 1), NsfImage::summary_entry(0xFFFFFF, 1)},
                                       4096);
  image.add_compressed_bdb(0, 1, {{bucket}}, {});
  image.add_superblock({0, 1, 0, 0, {static_cast<std::uint32_t>(summary / 256)}});
  auto e = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->summary_entries_seen, 4u);  // indexes 0 and FFFFFF are empty entries
  EXPECT_TRUE(e->notes.empty());
  const WithheldReason past_end{WithheldReason::PastEnd{}};
  const std::vector<nsf::WithheldSlot> expected = {
      {{nsf::SlotLocation::SummarySlot{1, 0}}, past_end, 0x100},  // slot 0
      {{nsf::SlotLocation::SummarySlot{2, 1}}, past_end, 0x104},  // no such index
      {{nsf::SlotLocation::SummarySlot{1, 9}}, past_end, 0x108},  // more than the bucket's slots
      {{nsf::SlotLocation::SummarySlot{1, 1}}, {WithheldReason::Stale{1, 0x100}}, 0x10C},
  };
  EXPECT_EQ(e->withheld, expected);
}

TEST(NewerEnumeration, SummaryPageWithLowBitsSetIsTriedWithoutThem) {
  NsfImage image(43);
  image.set_rrv_bucket_size(4096);
  image.append(0, 4096);  // the summary bucket's page number then ends in four zero bits
  const auto summary = image.add_summary_bucket({image.note_record({.note_id = 0x100})});
  const auto bucket = image.add_bucket(0x100, {NsfImage::summary_entry(1, 1)}, 4096);
  image.add_compressed_bdb(0, 1, {{bucket}}, {});
  // Setting bits 0 and 2 moves the page 5 * 256 = 1280 bytes past the bucket, so the reader finds
  // it only after clearing the low bits.
  image.add_superblock({0, 1, 0, 0, {static_cast<std::uint32_t>(summary / 256) | 0x5}});
  auto e = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e->notes.size(), 1u);
  // The first record begins 66 bytes into the summary bucket. Checking the offset proves the note
  // was read from the bucket's true start.
  EXPECT_EQ(e->notes[0].file_offset, summary + 66);
  EXPECT_EQ(e->withheld_total, 0u);
}

TEST(NewerEnumeration, DirectEntryOutcomes) {
  NsfImage scratch(43);
  OneBucket f({0, 0x7FFF'FFFF, 0x0FFF'FFFF});
  const auto foreign = f.image.append(256);
  f.image.put_u8(foreign, 0x01);
  // Fills the fourth slot, which the constructor left unused: a 32-byte bucket header, then 8-byte
  // entries. It is written late because the foreign record's offset is known only after the
  // append. The slot gives id 0x100 + 4 * 3 = 0x10C.
  f.image.put_u32(f.bucket + 32 + 8 * 3, static_cast<std::uint32_t>(foreign / 256));
  f.image.set_data_rrv_bucket(static_cast<std::uint32_t>(f.bucket / 256));  // also a descriptor: one walk
  auto e = nsf::enumerate_notes(database_of(f.image.bytes()));
  ASSERT_TRUE(e.ok());
  // A second walk through the header's reference would double this to 4.
  EXPECT_EQ(e->direct_entries_examined, 2u);  // entries 0 and 0x7FFFFFFF are empty
  ASSERT_EQ(e->withheld.size(), 2u);
  EXPECT_EQ(e->withheld[0], (nsf::WithheldSlot{{nsf::SlotLocation::RrvPosition{0x0FFF'FFFF}},
                                               {WithheldReason::PastEnd{}}, 0x108}));
  EXPECT_EQ(e->withheld[1].reason, WithheldReason{WithheldReason::Foreign{0x0001}});
  EXPECT_EQ(e->withheld[1].note_id, 0x10Cu);
}

TEST(NewerEnumeration, HeaderNamedBucketWithWrongSignatureIsSurfaced) {
  // An encrypted or damaged bucket must not make the database read as an empty one silently.
  OneBucket f({});
  // Damages the second signature byte only. The header and the descriptor list both name this
  // bucket, yet one skip entry is expected, and it is marked as named by the header.
  f.image.put_u8(f.bucket + 1, 0x99);
  f.image.set_data_rrv_bucket(static_cast<std::uint32_t>(f.bucket / 256));
  auto e = nsf::enumerate_notes(database_of(f.image.bytes()));
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->notes.empty());
  ASSERT_EQ(e->skipped_buckets.size(), 1u);
  EXPECT_EQ(e->skipped_buckets[0],
            (nsf::SkippedBucket{f.bucket, nsf::SkippedBucket::Reason::BadSignature, {0x06, 0x99}, true}));
}

TEST(NewerEnumeration, OverlappingBucketsAreWalkedOnce) {
  OneBucket f({});
  // A second "bucket" inside the first: walking both would visit the same entries twice.
  f.image.put_u8(f.bucket + 512, 0x06);
  f.image.put_u8(f.bucket + 513, 0x20);
  // The list written by the constructor does not name the inner bucket, so the Overlapping entry
  // can come only from this second list.
  f.image.add_compressed_bdb(1, 2, {{f.bucket}, {f.bucket + 512}}, {});
  auto e = nsf::enumerate_notes(database_of(f.image.bytes()));
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e->skipped_buckets.size(), 1u);
  EXPECT_EQ(e->skipped_buckets[0].position, f.bucket + 512);
  EXPECT_EQ(e->skipped_buckets[0].reason, nsf::SkippedBucket::Reason::Overlapping);
}

TEST(NewerEnumeration, SuperblockBucketSizeOverridesTheHeader) {
  NsfImage image(43);
  image.set_rrv_bucket_size(0);
  const auto note = image.add_note({.note_id = 0x100});
  const auto bucket = image.add_bucket(0x100, {NsfImage::direct_entry(note)}, 256);
  image.add_compressed_bdb(0, 1, {{bucket}}, {});
  auto none = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->notes.empty());  // bucket size 0: no buckets, no error
  // Appended to the same image, this supplies the bucket size of 256 that the header lacks. The
  // descriptor and bucket are unchanged, so the note now found is due to the size alone.
  image.add_superblock({0, 1, 0, 256, {}});
  auto some = nsf::enumerate_notes(database_of(image.bytes()));
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->notes.size(), 1u);
}

TEST(NewerEnumeration, ShortFilesAndUnreadableSuperblocksFail) {
  std::vector<std::uint8_t> short_file = NsfImage(43).bytes();
  short_file.resize(600);
  auto e = nsf::enumerate_notes(database_of(short_file));
  ASSERT_FALSE(e.ok());
  // The error carries the actual size and the 644 bytes required, so a cut newer file fails
  // outright instead of reading as a database without notes.
  EXPECT_EQ(e.error(), (nsf::NsfError{nsf::NsfError::TooShort{600, 644}}));

  OneBucket f({NsfImage::summary_entry(1, 1)});
  // Bytes 560 and 561 hold the superblock position, little-endian, in 256-byte units. Two bytes
  // are enough for a test image, as they reach almost 16 MiB.
  const auto sb = static_cast<std::uint64_t>(f.image.bytes()[560] | (f.image.bytes()[561] << 8)) * 256;
  f.image.put_u8(sb + 104, 0x02);  // CX method 2
  auto failed = nsf::enumerate_notes(database_of(f.image.bytes()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (nsf::NsfError{nsf::NsfError::CompressionUnsupported{"CX stream", 2}}));
}

TEST(NoteOffsetMap, DirectEntriesOnlyLaterEntryWins) {
  NsfImage image(43);
  image.set_rrv_bucket_size(4096);
  const auto first = image.add_note({.note_id = 0x100});
  const auto second = image.add_note({.note_id = 0x100});
  const auto a = image.add_bucket(0x100, {NsfImage::direct_entry(first), NsfImage::summary_entry(1, 1)}, 4096);
  // Both buckets start at id 0x100, so their first entries compete for the same key and the later
  // bucket's note must win. The summary entry in the first bucket stands for 0x104 and must leave
  // no key, which keeps the size at 1.
  const auto b = image.add_bucket(0x100, {NsfImage::direct_entry(second)}, 4096);
  image.add_compressed_bdb(0, 1, {{a}, {b}}, {});
  const auto bytes = image.bytes();
  const nsf::Database db = database_of(bytes);
  // Bound by reference so that the address can be compared with that of a second call on the same
  // database.
  const nsf::NoteOffsetMap& map = nsf::build_note_offset_map(db);
  EXPECT_EQ(map.find(0x100), std::optional<std::uint64_t>{second});
  EXPECT_FALSE(map.find(0x104).has_value());
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(&nsf::build_note_offset_map(db), &map);  // built once

  const auto legacy_bytes = test_support::build_legacy_database(20, notes_with_ids(0x20, 3));
  const nsf::Database legacy = database_of(legacy_bytes);
  auto notes = nsf::enumerate_notes(legacy);
  ASSERT_TRUE(notes.ok());
  // Legacy databases feed the map too. Ids 0x20, 0x24 and 0x28 put the wanted note at index 2, and
  // its offset must agree with what the enumerator reports.
  EXPECT_EQ(nsf::build_note_offset_map(legacy).find(0x28), std::optional<std::uint64_t>{notes->notes[2].file_offset});
}

}  // namespace
