#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "nsf/database.hpp"
#include "nsf/debug.hpp"
#include "support/nsf_image.hpp"

namespace {

using nsf::NsfError;

std::vector<std::uint8_t> header_bytes(std::size_t length, std::uint32_t header_size = 1024) {
  std::vector<std::uint8_t> b(length, 0);
  if (length >= 2) b[0] = 0x1A;
  for (int i = 0; i < 4 && 2 + i < static_cast<int>(length); ++i) b[2 + i] = static_cast<std::uint8_t>(header_size >> (8 * i));
  return b;
}

TEST(FileHeader, ChecksRunInOrderAndReportWhatWasFound) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    NsfError expected;
  };
  auto mz = header_bytes(40);
  mz[0] = 0x4D;
  mz[1] = 0x5A;
  const Case cases[] = {
      {"five bytes", header_bytes(5), {NsfError::TooShort{5, 6}}},
      {"empty", {}, {NsfError::TooShort{0, 6}}},
      {"bad signature wins over shortness", mz, {NsfError::BadFileSignature{{0x4D, 0x5A}}}},
      {"header size 63", header_bytes(200, 63), {NsfError::BadHeaderSize{63}}},
      {"header size 65,537", header_bytes(200, 65'537), {NsfError::BadHeaderSize{65'537}}},
      {"100 bytes", header_bytes(100), {NsfError::TooShort{100, 134}}},
      {"133 bytes", header_bytes(133), {NsfError::TooShort{133, 134}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = nsf::parse_file_header(c.bytes);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.expected);
    auto opened = nsf::open_database(c.bytes);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected);
  }
}

TEST(FileHeader, AcceptsTheBoundaryHeaderSizes) {
  for (const std::uint32_t size : {64u, 65'536u}) {
    auto parsed = nsf::parse_file_header(header_bytes(134, size));
    ASSERT_TRUE(parsed.ok()) << size;
    EXPECT_EQ(parsed->db_header_size, size);
  }
}

TEST(FileHeader, ReadsTheOdsAsTheWordAtSixNotAsADoubleWord) {
  // A Notes 3.x file keeps 1 in the word at 8; as a u32 the version would read 65,553.
  auto b = header_bytes(200, 768);
  b[6] = 0x11;
  b[8] = 0x01;
  auto parsed = nsf::parse_file_header(b);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->ods, nsf::Ods{17});
  EXPECT_EQ(parsed->header_word_8, 1);
  EXPECT_FALSE(parsed->ods.uses_newer_layouts());
}

TEST(FileHeader, DecodesFieldsAtTheirOffsets) {
  test_support::NsfImage image(43);
  image.put_u32(46, 0x11223344);   // bucket_descriptor_block_size
  image.put_u32(62, 0x55);         // data_rrv_bucket_position
  image.put_u16(76, 4096);         // rrv_bucket_size
  image.put_u32(88, 0xAABBCCDD);   // file_size
  image.put_u8(10, 0x99);          // first byte of the database identifier
  auto db = nsf::open_database(image.bytes());
  ASSERT_TRUE(db.ok());
  const nsf::FileHeader& h = db->header();
  EXPECT_EQ(h.db_header_size, 1024u);
  EXPECT_EQ(h.bucket_descriptor_block_size, 0x11223344u);
  EXPECT_EQ(h.data_rrv_bucket_position, 0x55u);
  EXPECT_EQ(h.rrv_bucket_size, 4096);
  EXPECT_EQ(h.file_size, 0xAABBCCDDu);
  EXPECT_EQ(h.database_id[0], 0x99);
  EXPECT_EQ(db->ods(), nsf::Ods{43});
  EXPECT_EQ(db->bytes().size(), image.bytes().size());
}

// The master template's name is the "#1" line of the database information at 200 (title first, lines
// split at line feeds, ended by NUL); a header or file too short to hold its 128 bytes has none.
TEST(FileHeader, MasterTemplateFromTheDatabaseInformation) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string information;
    std::optional<std::string> expected;
    std::uint32_t header_size = 1024;
    std::size_t file_bytes = 1024;
  };
  const Case cases[] = {
      {"template", "Notebook (12)\n#1Std12Notebook", "Std12Notebook"},
      {"after another line", "Session Billing\nBilling\n#1Session Billing", "Session Billing"},
      {"design inherited, not a template", "Huckleberry Finn\n#2StdNotesMail", std::nullopt},
      {"title alone", "Employee review", std::nullopt},
      {"a title that starts with #1 is the title", "#1 sales\nplain", std::nullopt},
      {"the line after the NUL is not read", "Title\0\n#1Stale"s, std::nullopt},
      {"empty name", "T\n#1", ""},
      // U+4E0A and U+4E00 through the Unicode group: their bytes 0A and 00 neither end a line nor the text.
      {"group characters", "T\n#1\x14\x4E\x0A\x14\x4E\x00x"s, "\xE4\xB8\x8A\xE4\xB8\x80x"},
      {"header too short", "T\n#1Name", std::nullopt, 327},
      {"header just long enough", "T\n#1Name", "Name", 328, 328},
      {"file too short", "T\n#1Name", std::nullopt, 1024, 327},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> b = header_bytes(1024, c.header_size);
    std::copy(c.information.begin(), c.information.end(), b.begin() + 200);
    b.resize(c.file_bytes);
    auto parsed = nsf::parse_file_header(b);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->master_template, c.expected);
  }
}

TEST(Ods, NamesAndLayoutChoice) {
  EXPECT_EQ(nsf::format_ods_version({42}), "ODS 42 (unknown ODS)");
  EXPECT_EQ(nsf::format_ods_version({43}), "ODS 43 (Notes 6.x, 7.x)");
  EXPECT_EQ(nsf::format_ods_version({16}), "ODS 16 (Notes 1.x - 2.x)");
  EXPECT_EQ(nsf::format_ods_version({53}), "ODS 53 (Notes 10, 11, 12, 14 (HCL))");
  EXPECT_FALSE(nsf::Ods{40}.uses_newer_layouts());
  EXPECT_TRUE(nsf::Ods{41}.uses_newer_layouts());
  EXPECT_EQ(nsf::debug_text(nsf::Ods{43}), "Ods { raw: 43 }");
}

TEST(NsfErrorText, DisplayAndDebugFormsOfEveryVariant) {
  struct Case {
    NsfError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {{NsfError::TooShort{5, 6}}, "file too short: 5 bytes available, 6 required",
       "TooShort { actual: 5, required: 6 }"},
      {{NsfError::BadFileSignature{{0x4D, 0x5A}}},
       "not an NSF file: expected file-header signature 1A 00, got 4D 5A", "BadFileSignature { observed: [77, 90] }"},
      {{NsfError::BadHeaderSize{63}}, "implausible database-header size in file header: 63",
       "BadHeaderSize { size: 63 }"},
      {{NsfError::BadSubrecordSignature{"bucket descriptor block", {0x01, 0x00}, {0xAB, 0x0C}}},
       "bad bucket descriptor block signature: expected 01 00, got AB 0C",
       "BadSubrecordSignature { kind: \"bucket descriptor block\", expected: [1, 0], observed: [171, 12] }"},
      {{NsfError::CompressionUnsupported{"CX stream", 3}},
       "CX stream is compressed (compression type 3); decompression not yet implemented",
       "CompressionUnsupported { structure: \"CX stream\", compression_type: 3 }"},
      {{NsfError::BucketIndexOutOfRange{7, 2}}, "bucket index 7 out of range: 2 bucket descriptors present",
       "BucketIndexOutOfRange { requested: 7, available: 2 }"},
      {{NsfError::SlotIndexOutOfRange{9, 4}}, "slot index 9 out of range: bucket declares 4 slots",
       "SlotIndexOutOfRange { requested: 9, available: 4 }"},
      {{NsfError::DecompressionFailed{"empty compressed stream"}}, "decompression failed: empty compressed stream",
       "DecompressionFailed { detail: \"empty compressed stream\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nsf::format_nsf_error(c.error), c.display);
    EXPECT_EQ(nsf::debug_text(c.error), c.debug);
  }
}

}  // namespace
