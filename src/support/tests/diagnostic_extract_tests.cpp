// The diagnostic extract over synthetic bytes: row layout, every clamp, the note header length of
// each layout, and what is never copied.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/diagnostic_extract.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// write_hex_section appends to a string; starting from an empty one lets a test compare the whole
// section, leading blank line included.
std::string hex_section(const Bytes& bytes, std::string_view name, std::uint64_t offset, std::uint64_t length) {
  std::string out;
  support::write_hex_section(out, bytes, name, offset, length);
  return out;
}

// Bytes whose value at each offset is its offset's low byte.
Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  // The cast wraps at 256, so offset 0x4000 holds 0 again and offset 0x4032 holds 0x32.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Fields not set here keep the defaults of nsf::FileHeader; the extract test below expects
// file_size to print as 0 for that reason.
nsf::FileHeader header_of(std::uint32_t header_size, std::uint32_t ods) {
  nsf::FileHeader h;
  h.db_header_size = header_size;
  h.ods = nsf::Ods{ods};
  return h;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept, so a section's leading newline gives an empty first element. Text after
  // the last newline is dropped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A full row is ten hex digits of offset, two spaces, sixteen three-character byte cells, one
// space and sixteen text characters: 10 + 2 + 48 + 1 + 16 = 77.
TEST(HexSection, RowsAreSeventySevenCharactersAndTheLastIsPadded) {
  Bytes bytes(4200, 0);
  const Bytes four = {0x41, 0x42, 0x0A, 0x7F};
  std::copy(four.begin(), four.end(), bytes.begin() + 4096);
  // Twelve of the sixteen cells are missing, and 12 * 3 = 36 spaces keep the text column in place.
  // The bytes 0A and 7F are not printable and show as dots.
  EXPECT_EQ(hex_section(bytes, "Four", 4096, 4),
            "\n== Four: offset 4096 (0x1000), 4 bytes ==\n"
            "0000001000  41 42 0A 7F " + std::string(36, ' ') + " AB..\n");

  const std::string twenty = hex_section(counting_bytes(64), "Twenty", 0x20, 20);
  const std::vector<std::string> rows = lines_of(twenty);
  // Twenty bytes make one full row and one of four; the blank line and the heading bring the count
  // to four.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "== Twenty: offset 32 (0x20), 20 bytes ==");
  EXPECT_EQ(rows[2], "0000000020  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./");
  EXPECT_EQ(rows[2].size(), 77u);
  EXPECT_EQ(rows[3], "0000000030  30 31 32 33 " + std::string(12 * 3, ' ') + " 0123");
}

TEST(HexSection, ClampsAtTheEndOfTheFile) {
  const Bytes bytes = counting_bytes(100);
  // The last byte is at offset 99, so an offset equal to the file length already counts as past
  // the end and gives a heading without rows.
  EXPECT_EQ(hex_section(bytes, "Past", 100, 48), "\n== Past: offset 100 is past the end of the file (100 bytes) ==\n");
  // Adding this length to the offset would wrap around 64 bits. The result must still be what the
  // file has left, 100 - 96 = 4 bytes.
  EXPECT_EQ(hex_section(bytes, "Tail", 96, UINT64_MAX),
            "\n== Tail: offset 96 (0x60), 4 bytes ==\n0000000060  60 61 62 63 " + std::string(36, ' ') + " `abc\n");
  // A length of zero is not an error: the heading stands with no row under it.
  EXPECT_EQ(hex_section(bytes, "None", 10, 0), "\n== None: offset 10 (0xA), 0 bytes ==\n");
}

TEST(NoteHeaderDump, LengthFollowsTheLayoutsHeader) {
  Bytes bytes(4096, 0);
  // The item count is a two-byte little-endian number 50 bytes into the note header; the high byte
  // at 51 stays zero.
  bytes[1000 + 50] = 10;  // item count 10
  // Each case gives a layout, a note offset and the dump length wanted. The last two notes start
  // at 4096 - 51 = 4045, so the count's first byte is the file's last byte, 4095, and its second
  // lies outside. The length then falls back to the bare header.
  struct Case {
    std::uint32_t ods;
    std::uint64_t offset;
    std::uint64_t expected;
  } cases[] = {
      {40, 1000, 84 + 80},   // the layout's 84-byte header and ten 8-byte descriptors
      {20, 1000, 84 + 80},
      {17, 1000, 72 + 80},   // below ODS 20 the header is 72 bytes
      {43, 1000, 100},       // newer layouts: the header alone
      {40, 4096 - 51, 84},   // the item count lies past the end
      {17, 4096 - 51, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ods);
    EXPECT_EQ(support::note_header_dump_length(bytes, nsf::Ods{c.ods}, c.offset), c.expected);
  }
  // Both count bytes set give 65535 items, and 84 + 65535 * 8 = 524364 bytes would be asked for.
  // The result is held at 64 KiB.
  bytes[1000 + 50] = 0xFF;
  bytes[1000 + 51] = 0xFF;
  EXPECT_EQ(support::note_header_dump_length(bytes, nsf::Ods{40}, 1000), 65'536u);
}

TEST(DiagnosticExtract, WithoutAHeaderOnlyTheOpeningLinesAndTheReport) {
  const Bytes bytes = counting_bytes(300);
  // The fields in order are the bytes, the header, the unreadable records, the notes, the failed
  // attachments, the report text and the viewer version. A missing header takes the place of all
  // pointer sections with one line.
  const std::string extract = support::render_diagnostic_extract({bytes, std::nullopt, {}, {}, {}, "REPORT\n", "1.2.89"});
  EXPECT_EQ(extract,
            "RID Azorad diagnostic extract\nViewer version: 1.2.89\nFile length: 300 bytes\n\nREPORT\n"
            "\nHeader did not parse; no pointers to follow.\n");
}

// Each index pointer is read twice, as a byte offset and as a count of 256-byte pages. The pointer
// 2 also means 512, and 0x200 also means 0x20000 = 131072. A target below the header size of 1024
// gets a line or nothing, but no bytes.
TEST(DiagnosticExtract, PointersAreTriedAsBytesAndAsPagesAndNeverCopyTheHeader) {
  Bytes bytes = counting_bytes(0x30000);
  nsf::FileHeader h = header_of(1024, 40);
  h.data_rrv_bucket_position = 0;       // zero: one line, no dump
  h.non_data_rrv_bucket_position = 2;   // 2 and 512: both inside the 1024-byte header
  h.bucket_descriptor_block_position = 0x200;  // 512 inside, 0x20000 dumped
  h.bucket_descriptor_block_size = 20;
  h.rrv_bucket_size = 0;
  // The counting pattern would put 0x32 and 0x33 here, an item count of 13106. Setting it to 10
  // gives the 84 + 80 = 164 bytes expected for this note.
  bytes[0x4000 + 50] = 10;
  bytes[0x4000 + 51] = 0;
  // Each entry is an RRV and an offset: the first lies inside the header, the second can be
  // dumped, and the third, 262144, is beyond the 196608 bytes of the file.
  const support::NonNoteRecordStart records[] = {{7, 100}, {8, 0x3000}, {9, 0x40000}};
  // Each entry is the note's offset, its RRV and its non-summary target. The target 0x10000 is
  // within the file as bytes, but as pages it is 16777216 and past the end.
  const support::NoteHeaderSample notes[] = {{200, 0x11, 0x3000}, {0x4000, 0x12, 0x10000}};
  // Offset 300 is inside the header, so RRV 33 must leave no trace; RRV 34 is dumped under its
  // declared size.
  const support::FailedAttachmentSample objects[] = {{300, 0x21, 5}, {0x5000, 0x22, 70000}};
  const std::string extract = support::render_diagnostic_extract({bytes, h, records, notes, objects, "R\n", "1.2.89"});
  const std::vector<std::string> lines = lines_of(extract);
  std::vector<std::string> headings;
  for (const std::string& line : lines) {
    if (line.starts_with("== ")) headings.push_back(line);
  }
  const std::vector<std::string> expected = {
      "== Header layout fields, as decoded ==",
      "== Data RRV bucket: pointer is zero ==",
      "== Non-data RRV bucket 0x00000002 as bytes: offset 2 is inside the header; not copied ==",
      "== Non-data RRV bucket 0x00000002 as 256-byte pages: offset 512 is inside the header; not copied ==",
      "== Bucket descriptor block 0x00000200 as bytes: offset 512 is inside the header; not copied ==",
      "== Bucket descriptor block 0x00000200 as 256-byte pages: offset 131072 (0x20000), 20 bytes ==",
      "== Unreadable record for RRV 7: offset 100 is inside the header; not copied ==",
      "== Unreadable record for RRV 8: offset 12288 (0x3000), 48 bytes ==",
      "== Unreadable record for RRV 9: offset 262144 is past the end of the file (196608 bytes) ==",
      // the note at 200 lies in the header region: not even its name appears
      "== Note header for RRV 18: offset 16384 (0x4000), 164 bytes ==",
      "== Non-summary target 0x00010000 of RRV 18 as bytes: offset 65536 (0x10000), 48 bytes ==",
      "== Non-summary target 0x00010000 of RRV 18 as 256-byte pages: offset 16777216 is past the end of the file "
      "(196608 bytes) ==",
      "== Undecoded attachment object RRV 34 (declared file size 70000): offset 20480 (0x5000), 80 bytes ==",
  };
  // Comparing the whole list checks the order of the sections and that no others appear.
  EXPECT_EQ(headings, expected);
  // The extract prints RRVs in decimal: 0x11 is 17, and 0x21 in the next check is 33.
  EXPECT_EQ(extract.find("RRV 17"), std::string::npos);
  EXPECT_EQ(extract.find("RRV 33"), std::string::npos);
  EXPECT_NE(extract.find("\nR\n\n== Header layout fields, as decoded ==\ndb_header_size: 1024 (0x00000400)\nods: 40 "
                         "(0x00000028)\n"),
            std::string::npos);
  EXPECT_NE(extract.find("\nfile_size: 0 (0x00000000)\n"), std::string::npos);
  // Every dumped row lies at or above the header size.
  for (const std::string& line : lines) {
    // Full rows are found by their length, a shorter last row by the two spaces after its
    // ten-digit offset.
    if (line.size() == 77 || (line.size() > 12 && line.substr(10, 2) == "  " && line[0] == '0')) {
      EXPECT_GE(std::stoull(line.substr(0, 10), nullptr, 16), 1024u) << line;
    }
  }
}

TEST(DiagnosticExtract, StaysWithinItsBoundOverLargeStatedSizes) {
  // The fill also sets each note's item count to 0xABAB = 43947, so the note headers ask for far
  // more than 64 KiB as well.
  Bytes bytes(1 << 20, 0xAB);
  // With a 64-byte header the pointer 0x100 can be dumped under both readings, as offset 256 and
  // as offset 65536, which makes three pointers into six dumps.
  nsf::FileHeader h = header_of(64, 40);
  h.data_rrv_bucket_position = 0x100;
  h.non_data_rrv_bucket_position = 0x100;
  h.bucket_descriptor_block_position = 0x100;
  h.bucket_descriptor_block_size = 0xFFFFFFFF;
  h.rrv_bucket_size = 0xFFFF;
  const support::NoteHeaderSample notes[] = {{0x100, 1, 0x100}, {0x100, 2, 0x100}, {0x100, 3, 0x100}, {0x100, 4, 0x100}};
  // The bound checked below is 9 * 4096 rows of 78 characters, 2875392, plus 20000 for the rest.
  // Without the clamps the stated 0xFFFFFFFF would run to the end of the file.
  const std::string extract = support::render_diagnostic_extract({bytes, h, {}, notes, {}, "", "1.2.89"});
  // Six index dumps of at most 64 KiB and three note headers of at most 64 KiB, 77 + 1 characters
  // per 16 bytes, plus the short sections and the fixed lines.
  EXPECT_LT(extract.size(), 9u * 65'536 / 16 * 78 + 20'000);
  // Four notes were passed in, and the fourth must be left out entirely.
  EXPECT_EQ(extract.find("RRV 4"), std::string::npos);
}

}  // namespace
