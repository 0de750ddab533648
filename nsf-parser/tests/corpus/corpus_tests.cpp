// The reader against real databases: every identifiable file opens and enumerates, and each place
// where real files differ from a literal reading of the layout is pinned to the bytes that show it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/note.hpp"
#include "corpus_files.hpp"
#include "support/corpus.hpp"

namespace {

using namespace corpus_files;

std::size_t name_index(const nsf::BucketDescriptorBlock& b, const std::string& name) {
  return static_cast<std::size_t>(std::find(b.names.begin(), b.names.end(), name) - b.names.begin());
}

TEST(Corpus, EveryIdentifiableFileOpensAndEnumeratesItsNotes) {
  REQUIRE_CORPUS(dir);
  std::set<std::uint32_t> versions;
  for (const auto& path : corpus_databases(dir)) {
    SCOPED_TRACE(path.filename().string());
    const auto bytes = read_file(path);
    if (bytes.size() < 2 || bytes[0] != 0x1A || bytes[1] != 0x00) continue;
    auto db = nsf::open_database(bytes);
    ASSERT_TRUE(db.ok());
    versions.insert(db->ods().raw);
    auto e = nsf::enumerate_notes(*db);
    ASSERT_TRUE(e.ok());
    EXPECT_GT(e->notes.size(), 0u);
    EXPECT_TRUE(e->skipped_buckets.empty());
    EXPECT_TRUE(e->unreadable_superblock_copies.empty());
    auto block = nsf::read_bucket_descriptor_block(*db);
    ASSERT_TRUE(block.ok());
    EXPECT_TRUE(block->has_value());
  }
  EXPECT_EQ(versions, (std::set<std::uint32_t>{17, 20, 41, 43, 48, 52, 53, 55}));
}

TEST(Corpus, CopyWithAMergeConflictHeaderIsRefused) {
  REQUIRE_CORPUS(dir);
  const auto bytes = read_file(find(dir, "mergeconflict-5482f46a.nsf"));
  ASSERT_FALSE(bytes.empty());
  auto db = nsf::open_database(bytes);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), (nsf::NsfError{nsf::NsfError::BadFileSignature{{'<', '<'}}}));
}

TEST(Corpus, Ods17IsTheWordAtSixAndItsNoteHeaderIs72Bytes) {
  REQUIRE_CORPUS(dir);
  const auto bytes = read_file(find(dir, "NotesCPP201-ftsearch.nsf"));
  auto db = nsf::open_database(bytes);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db->ods(), nsf::Ods{17});
  EXPECT_EQ(db->header().header_word_8, 1);
  auto e = nsf::enumerate_notes(*db);
  ASSERT_TRUE(e.ok());
  const nsf::NoteHeader* note = note_by_id(*e, 0x20FA);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->file_offset, 0x17740u);
  EXPECT_EQ(note->record_size, 157u);
  EXPECT_EQ(note->item_count, 5);
  EXPECT_TRUE(note->timedate_64.has_value());
  EXPECT_FALSE(note->created.has_value());
  // The item table starts right after the 72-byte header: its first descriptor is "Form", 10 bytes,
  // and 72 + 5 descriptors of 8 bytes + 45 bytes of values is exactly the record size.
  const std::uint64_t table = note->file_offset + nsf::note_header_length(db->ods());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(table),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(table + 8)),
            (std::vector<std::uint8_t>{0x15, 0x00, 0x0C, 0x00, 0x0A, 0x00, 0x00, 0x00}));
}

TEST(Corpus, CompressedBlockKeepsItsLastName) {
  REQUIRE_CORPUS(dir);
  const auto empty = read_file(find(dir, "org.openntf.domino__empty.nsf"));
  auto block = nsf::read_compressed_bdb(empty, 0x23000, 4096);
  ASSERT_TRUE(block.ok());
  ASSERT_EQ(block->names.size(), 16u);
  EXPECT_EQ(block->names.back(), "$ViewContainer");

  // The last name of this block is "$FILE": losing it would hide every attachment.
  const auto mime = read_file(find(dir, "MIMEMsg.nsf"));
  auto db = nsf::open_database(mime);
  ASSERT_TRUE(db.ok());
  auto mime_block = nsf::read_bucket_descriptor_block(*db);
  ASSERT_TRUE(mime_block.ok() && mime_block->has_value());
  EXPECT_EQ((*mime_block)->names.back(), "$FILE");
}

TEST(Corpus, NameTypeBytesAreSubtypeThenClass) {
  REQUIRE_CORPUS(dir);
  struct Case {
    const char* file;
    const char* name;
    std::uint8_t value_class, value_subtype;
  };
  const Case cases[] = {
      {"domino-c-api-samples__attachment.nsf", "$ImagesWide", 3, 0},  // holds the number 1.0
      {"domino-c-api-samples__attachment.nsf", "$FILE", 0, 3},
      {"NotesCPP201-richtext.nsf", "time_date", 4, 0},  // legacy entry 81 00 09 00 00 04
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = read_file(find(dir, c.file));
    auto db = nsf::open_database(bytes);
    ASSERT_TRUE(db.ok());
    auto block = nsf::read_bucket_descriptor_block(*db);
    ASSERT_TRUE(block.ok() && block->has_value());
    const std::size_t i = name_index(**block, c.name);
    ASSERT_LT(i, (*block)->names.size());
    EXPECT_EQ((*block)->value_classes[i], c.value_class);
    EXPECT_EQ((*block)->value_subtypes[i], c.value_subtype);
  }
}

TEST(Corpus, DeletionStubsAreNotesWithoutFieldsBeyondTheirRecord) {
  REQUIRE_CORPUS(dir);
  const auto problems = read_file(find(dir, "NotesCPP210-problems.nsf"));
  auto db = nsf::open_database(problems);
  ASSERT_TRUE(db.ok());
  auto e = nsf::enumerate_notes(*db);
  ASSERT_TRUE(e.ok());
  const nsf::NoteHeader* stub = note_by_id(*e, 0x20FA);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->file_offset, 0x17C40u);
  EXPECT_EQ(stub->record_size, 64u);
  EXPECT_EQ(stub->status_flags, 0x0003);
  EXPECT_EQ(stub->item_count, 0);
  EXPECT_FALSE(stub->timedate_64 || stub->created || stub->word_80);
  EXPECT_TRUE(nsf::is_deletion_stub(*stub, db->ods()));

  // Every document of this database is a 64-byte stub.
  const auto review = read_file(find(dir, "EmployeeReview.nsf"));
  auto review_db = nsf::open_database(review);
  ASSERT_TRUE(review_db.ok());
  auto r = nsf::enumerate_notes(*review_db);
  ASSERT_TRUE(r.ok());
  std::size_t documents = 0;
  for (const auto& n : r->notes) {
    if (n.note_class != 1) continue;
    ++documents;
    EXPECT_EQ(n.record_size, 64u);
    EXPECT_TRUE(nsf::is_deletion_stub(n, review_db->ods()));
  }
  EXPECT_GT(documents, 5000u);
  EXPECT_EQ(r->deletion_stubs, documents);
}

TEST(Corpus, DamagedBucketIsSurfacedNotSilentlyEmpty) {
  REQUIRE_CORPUS(dir);
  for (const char* file : {"MFAQS-notes__discuss.nsf", "NotesCPP201-sampledb.nsf"}) {
    SCOPED_TRACE(file);
    auto bytes = read_file(find(dir, file));
    auto db = nsf::open_database(bytes);
    ASSERT_TRUE(db.ok());
    const std::uint64_t data_bucket = db->ods().uses_newer_layouts()
                                          ? std::uint64_t{db->header().data_rrv_bucket_position} * 256
                                          : db->header().data_rrv_bucket_position;
    bytes[data_bucket + 1] ^= 0xFF;  // as an encrypted or overwritten bucket would look
    auto damaged = nsf::open_database(bytes);
    ASSERT_TRUE(damaged.ok());
    auto e = nsf::enumerate_notes(*damaged);
    ASSERT_TRUE(e.ok());
    ASSERT_FALSE(e->skipped_buckets.empty());
    const auto& skip = e->skipped_buckets.front();
    EXPECT_EQ(skip.position, data_bucket);
    EXPECT_EQ(skip.reason, nsf::SkippedBucket::Reason::BadSignature);
    EXPECT_TRUE(skip.named_by_header);
  }
}

TEST(Corpus, OlderSuperblockCopyStandsInForAnUnreadableNewestOne) {
  REQUIRE_CORPUS(dir);
  for (const char* file : {"EmployeeReview.nsf", "domino-jnx__sample.nsf", "MFAQS-notes__api507ug.nsf"}) {
    SCOPED_TRACE(file);
    auto bytes = read_file(find(dir, file));
    auto db = nsf::open_database(bytes);
    ASSERT_TRUE(db.ok());
    auto before = nsf::enumerate_notes(*db);
    ASSERT_TRUE(before.ok());
    auto newest = nsf::select_newest_superblock(*db);
    ASSERT_TRUE(newest.ok() && newest->has_value());
    const std::uint64_t slot_at = 560 + 8 * (*newest)->slot;
    const std::uint64_t body_at =
        (bytes[slot_at] | (bytes[slot_at + 1] << 8) | (bytes[slot_at + 2] << 16)) * std::uint64_t{256} + 100;
    for (int i = 0; i < 8; ++i) bytes[body_at + i] ^= 0xFF;
    auto damaged = nsf::open_database(bytes);
    ASSERT_TRUE(damaged.ok());
    auto after = nsf::enumerate_notes(*damaged);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->notes.size(), before->notes.size());
    EXPECT_EQ(after->withheld_total, before->withheld_total);
    ASSERT_EQ(after->unreadable_superblock_copies.size(), 1u);
    EXPECT_EQ(after->unreadable_superblock_copies[0].first, (*newest)->slot);
  }
}

}  // namespace
