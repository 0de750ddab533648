#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nsf/bdb.hpp"
#include "support/cx_encoder.hpp"
#include "support/nsf_image.hpp"

namespace {

using nsf::NsfError;
using test_support::Descriptor;
using test_support::ItemName;
using test_support::NsfImage;
using test_support::SuperblockSpec;

nsf::Database open(const NsfImage& image) {
  auto db = nsf::open_database(image.bytes());
  EXPECT_TRUE(db.ok());
  return *db;
}

TEST(Superblocks, NewestIsChosenByLow24BitsThenSecondKeyThenLaterSlot) {
  struct Case {
    const char* what;
    std::vector<SuperblockSpec> copies;
    unsigned newest_slot;
  };
  const Case cases[] = {
      {"full tie: slot 3", {{0, 5, 9}, {1, 5, 9}, {2, 5, 9}, {3, 5, 9}}, 3},
      {"bits above 23 do not count", {{0, 0x0100'0005, 9}, {1, 0x0200'0005, 1}}, 0},
      {"first key decides", {{0, 6, 1}, {1, 5, 9}}, 0},
      {"second key breaks a tie", {{0, 5, 3}, {1, 5, 2}, {2, 5, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NsfImage image(43);
    for (const auto& copy : c.copies) image.add_superblock(copy);
    auto newest = nsf::select_newest_superblock(open(image));
    ASSERT_TRUE(newest.ok());
    ASSERT_TRUE(newest->has_value());
    EXPECT_EQ((*newest)->slot, c.newest_slot);
  }
}

TEST(Superblocks, CopiesWithoutTheSignatureAreLeftOutAndShortFilesFail) {
  NsfImage image(43);
  const auto first = image.add_superblock({0, 1, 0, 4096, {7}});
  image.add_superblock({1, 2, 0, 4096, {7}});
  image.put_u8(first, 0x0F);
  auto copies = nsf::list_superblock_copies(open(image));
  ASSERT_TRUE(copies.ok());
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_EQ(copies->front().slot, 1);
  EXPECT_EQ(copies->front().rrv_bucket_size, 4096u);
  EXPECT_EQ(copies->front().page_entries_in_body, 1u);

  std::vector<std::uint8_t> short_file(image.bytes().begin(), image.bytes().begin() + 643);
  auto db = nsf::open_database(short_file);
  ASSERT_TRUE(db.ok());
  auto failed = nsf::list_superblock_copies(*db);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (NsfError{NsfError::TooShort{643, 644}}));
}

TEST(Superblocks, AnUnreadableNewestBodyFallsBackToTheNextCopy) {
  NsfImage image(43);
  image.add_superblock({0, 1, 0, 0, {0x11}});
  const auto newest = image.add_superblock({1, 2, 0, 0, {0x22}});
  image.put_u8(newest + 100 + 4, 0x03);  // first chunk byte: CX method 3
  auto body = nsf::read_superblock_body(open(image));
  ASSERT_TRUE(body.ok());
  ASSERT_TRUE(body->has_value());
  EXPECT_EQ((*body)->source.slot, 0);
  EXPECT_EQ((*body)->bytes.at(224), 0x11);
  ASSERT_EQ((*body)->unreadable_newer_copies.size(), 1u);
  EXPECT_EQ((*body)->unreadable_newer_copies[0].first, 1);

  // With every copy unreadable the newest copy's error is returned.
  NsfImage broken(43);
  const auto only = broken.add_superblock({0, 1, 0, 0, {1}});
  broken.put_u32(only + 64, 115);
  auto failed = nsf::read_superblock_body(open(broken));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (NsfError{NsfError::DecompressionFailed{"superblock size too small to hold a compressed body"}}));
}

TEST(Superblocks, BodyRunningPastTheFileIsTooShort) {
  NsfImage image(43);
  const auto at = image.add_superblock({0, 1, 0, 0, {1}});
  const std::uint32_t structure = 100 + 200 + 12;
  image.put_u32(at + 64, structure);
  auto body = nsf::read_superblock_body(open(image));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), (NsfError{NsfError::TooShort{image.bytes().size(), at + structure - 12}}));
}

const std::vector<ItemName> sample_names = {{"Form", 5, 0}, {"$FILE", 0, 3}, {"$ViewContainer", 0, 3}};

TEST(CompressedBdb, DecodesDescriptorsNamesAndTypeBytesInStoredOrder) {
  NsfImage image(43);
  const std::vector<Descriptor> descriptors = {{0x3000, 7, true}, {0x5200, 0, false}};
  image.add_compressed_bdb(0, 4, descriptors, sample_names);
  auto block = nsf::read_bucket_descriptor_block(open(image));
  ASSERT_TRUE(block.ok());
  ASSERT_TRUE(block->has_value());
  const nsf::BucketDescriptorBlock& b = **block;
  EXPECT_EQ(b.descriptors, (std::vector<nsf::BucketDescriptor>{{0x3000, 7, true}, {0x5200, 0, false}}));
  // The last name ends exactly at the end of the text area and is kept.
  EXPECT_EQ(b.names, (std::vector<std::string>{"Form", "$FILE", "$ViewContainer"}));
  EXPECT_EQ(b.value_classes, (std::vector<std::uint8_t>{5, 0, 0}));
  EXPECT_EQ(b.value_subtypes, (std::vector<std::uint8_t>{0, 3, 3}));
  EXPECT_EQ(b.sequence, 4u);
}

TEST(CompressedBdb, CopyChoice) {
  struct Case {
    const char* what;
    std::uint32_t sequence_a, sequence_b;
    bool break_a;
    const char* first_name;
  };
  const Case cases[] = {
      {"equal sequence keeps A", 3, 3, false, "A"},
      {"greater B wins", 3, 4, false, "B"},
      {"lower B loses", 4, 3, false, "A"},
      {"bad signature on A: B without error", 9, 1, true, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NsfImage image(43);
    const auto a = image.add_compressed_bdb(0, c.sequence_a, {}, {{"A"}});
    image.add_compressed_bdb(1, c.sequence_b, {}, {{"B"}});
    if (c.break_a) image.put_u8(a, 0x02);
    auto block = nsf::read_bucket_descriptor_block(open(image));
    ASSERT_TRUE(block.ok());
    ASSERT_TRUE(block->has_value());
    EXPECT_EQ((*block)->names.at(0), c.first_name);
  }
}

TEST(CompressedBdb, Failures) {
  struct Case {
    const char* what;
    std::function<void(NsfImage&, std::uint64_t)> damage;
    std::function<NsfError(const NsfImage&, std::uint64_t, std::uint32_t)> expected;
  };
  const Case cases[] = {
      {"signature", [](NsfImage& i, std::uint64_t at) { i.put_u8(at, 0x07); },
       [](const NsfImage&, std::uint64_t, std::uint32_t) {
         return NsfError{NsfError::BadSubrecordSignature{"bucket descriptor block", {1, 0}, {7, 0}}};
       }},
      {"structure larger than the slot", [](NsfImage& i, std::uint64_t) { i.put_u32(624, 100); },
       [](const NsfImage& i, std::uint64_t at, std::uint32_t) {
         return NsfError{NsfError::TooShort{100, i.bytes()[at + 14] + i.bytes()[at + 15] * 256u}};
       }},
      {"compression type 2", [](NsfImage& i, std::uint64_t at) { i.put_u16(at + 4, 2); },
       [](const NsfImage&, std::uint64_t, std::uint32_t) {
         return NsfError{NsfError::CompressionUnsupported{"bucket descriptor block", 2}};
       }},
      {"structure of 81 bytes", [](NsfImage& i, std::uint64_t at) { i.put_u32(at + 14, 81); },
       [](const NsfImage&, std::uint64_t, std::uint32_t) {
         return NsfError{NsfError::DecompressionFailed{"bucket descriptor block size too small to hold a compressed body"}};
       }},
      {"fewer descriptors than declared", [](NsfImage& i, std::uint64_t at) { i.put_u32(at + 38, 100'000); },
       [](const NsfImage&, std::uint64_t, std::uint32_t) {
         return NsfError{NsfError::TooShort{8 + 30 + 4 + 23, 800'000}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NsfImage image(43);
    const auto at = image.add_compressed_bdb(0, 1, {{0x2000}}, sample_names);
    c.damage(image, at);
    const std::uint32_t slot_size = image.bytes()[624] | (image.bytes()[625] << 8);
    auto block = nsf::read_compressed_bdb(image.bytes(), at, slot_size);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error(), c.expected(image, at, slot_size));
    // The error goes no further than the block reader: the database has no block.
    auto through_db = nsf::read_bucket_descriptor_block(open(image));
    ASSERT_TRUE(through_db.ok());
    EXPECT_FALSE(through_db->has_value());
  }
}

TEST(CompressedBdb, NameOutsideTheTextAreaIsEmptyButKeepsItsTypeBytes) {
  std::vector<std::uint8_t> body = NsfImage::compressed_bdb_body({}, sample_names);
  body[10] = 200;  // entry 1 ("$FILE"): its offset lies past the text area
  NsfImage image(43);
  image.add_compressed_bdb_body(0, 1, body, 0, 3, 23);
  auto block = nsf::read_bucket_descriptor_block(open(image));
  ASSERT_TRUE(block.ok());
  ASSERT_TRUE(block->has_value());
  EXPECT_EQ((*block)->names, (std::vector<std::string>{"Form", "", "$ViewContainer"}));
  EXPECT_EQ((*block)->value_subtypes[1], 3);
}

TEST(CompressedBdb, HugeNameCountIsBoundedByTheItemNameIdRange) {
  NsfImage image(43);
  const auto at = image.add_compressed_bdb(0, 1, {}, sample_names);
  image.put_u32(at + 26, 0xFFFF'FFFFu);
  auto block = nsf::read_compressed_bdb(image.bytes(), at, 1u << 20);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->names.size(), 65'536u);
  // The text area now starts past the body, so every name is empty; the entries that lie in the
  // body keep their type bytes, those past it have class 0.
  EXPECT_EQ(block->names[0], "");
  EXPECT_EQ(block->value_classes[0], 5);
  EXPECT_EQ(block->value_classes.back(), 0);
}

TEST(LegacyBdb, DecodesWithByteOffsetsAndTypeBytesInStoredOrder) {
  NsfImage image(20);
  image.set_legacy_bdb({{0x1201, 9, false}, {0x2000, 0, true}}, {{"time_date", 4, 0}, {"Body", 0, 1}});
  auto block = nsf::read_bucket_descriptor_block(open(image));
  ASSERT_TRUE(block.ok());
  ASSERT_TRUE(block->has_value());
  const auto& b = **block;
  ASSERT_EQ(b.descriptors.size(), 2u);
  EXPECT_EQ(b.descriptors[0], (nsf::BucketDescriptor{0x1200, 9, true}));
  EXPECT_EQ(b.descriptors[1], (nsf::BucketDescriptor{0x2000, 0, true}));
  EXPECT_EQ(b.names, (std::vector<std::string>{"time_date", "Body"}));
  EXPECT_EQ(b.value_classes, (std::vector<std::uint8_t>{4, 0}));
  EXPECT_EQ(b.value_subtypes, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(b.sequence, 0u);
}

TEST(LegacyBdb, Failures) {
  NsfImage image(20);
  const auto at = image.set_legacy_bdb({}, {{"Form"}, {"Subject"}});
  image.append(4096);  // a long file after the block
  const auto& bytes = image.bytes();

  auto tiny = nsf::read_legacy_bdb(bytes, at, 20);
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error(), (NsfError{NsfError::TooShort{bytes.size(), at + 20}}));

  auto past = nsf::read_legacy_bdb(bytes, bytes.size() - 40, 64);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), (NsfError{NsfError::TooShort{bytes.size(), bytes.size() + 24}}));

  NsfImage miscounted = image;
  miscounted.put_u16(at + 12, 32 + 16 + 10);  // in use: one byte short of the last name's end
  auto counts = nsf::read_legacy_bdb(miscounted.bytes(), at, 64);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error(),
            (NsfError{NsfError::DecompressionFailed{"legacy bucket descriptor block counts do not account for its size"}}));

  NsfImage resigned = image;
  resigned.put_u8(at, 0x06);
  auto signature = nsf::read_legacy_bdb(resigned.bytes(), at, 59);
  ASSERT_FALSE(signature.ok());
  EXPECT_EQ(signature.error(), (NsfError{NsfError::BadSubrecordSignature{"bucket descriptor block", {1, 0}, {6, 0}}}));
  // Through the database a failing block is simply absent.
  resigned.put_u32(46, 59);
  auto none = nsf::read_bucket_descriptor_block(open(resigned));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(Bdb, NoPositionMeansNoBlockAndShortNewerFilesFail) {
  NsfImage legacy(20);
  auto none = nsf::read_bucket_descriptor_block(open(legacy));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  NsfImage newer(43);
  std::vector<std::uint8_t> short_file(newer.bytes().begin(), newer.bytes().begin() + 600);
  auto db = nsf::open_database(short_file);
  ASSERT_TRUE(db.ok());
  auto failed = nsf::read_bucket_descriptor_block(*db);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (NsfError{NsfError::TooShort{600, 644}}));
}

}  // namespace
