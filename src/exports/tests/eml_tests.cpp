// The header and body operations of the EML builder, each over a table of cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/eml.hpp"
#include "exports/fidelity.hpp"
#include "exports/message_folder.hpp"

namespace {

// Splits at each CR LF and drops the separators. Text after the last CR LF is not returned, but
// leaves `start` short of the size and fails the check; empty text passes with no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

// A value of nothing but white space drops the whole header, and a line break inside a value
// becomes one space. A tab forces encoded words just as an umlaut does. In the long subject the
// first line is exactly 76 characters, so " of" has to move to the next.
TEST(EmlHeaders, FoldHeaderLine) {
  struct Case {
    std::string name, value, expected;
  };
  const std::string long_piece(1200, 'x');
  const std::vector<Case> cases{
      {"Subject", "Plain", "Subject: Plain\r\n"},
      {"Subject", "  \r\n ", ""},
      {"Subject", "a\r\nb\nc", "Subject: a b c\r\n"},
      {"Subject", "Grüße", "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"},
      {"Subject", "tab\there", "Subject: =?UTF-8?B?dGFiCWhlcmU=?=\r\n"},
      {"Subject",
       "a long plain subject that certainly does not fit on one single line of seventy six columns",
       "Subject: a long plain subject that certainly does not fit on one single line\r\n of seventy six "
       "columns\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(exports::fold_header_line(c.name, c.value), c.expected) << c.value;

  // A piece folding cannot keep under 998 octets is written as encoded words instead of one long line.
  const std::string folded = exports::fold_header_line("Received", "from " + long_piece + " by host");
  const std::vector<std::string> lines = lines_of(folded);
  // The value is 5 + 1200 + 8 = 1213 bytes; at up to 45 bytes an encoded word that takes 27 lines.
  EXPECT_GT(lines.size(), 20u);
  // "Received: " is 10 characters and a full encoded word 10 + 60 + 2 = 72, which makes the first
  // line the longest at 82.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 82u) << line;
  EXPECT_TRUE(folded.starts_with("Received: =?UTF-8?B?"));
}

TEST(EmlHeaders, FirstNotCarriedStatementTakesThreeLines) {
  const std::string folded =
      exports::fold_header_line("X-Tarnwick-Not-Carried", exports::not_carried_statements(exports::ConversionTarget::Eml)[0]);
  const std::vector<std::string> lines = lines_of(folded);
  // Fatal, because the checks below index the lines. The expected line ends depend on the
  // statement's exact wording, so rewording it means updating them.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("colours,"));
  EXPECT_TRUE(lines[1].ends_with("strikethrough"));
}

TEST(EmlHeaders, EncodedWordsNeverSplitACharacter) {
  const std::string text(30, '\xC3');  // stray lead bytes count alone
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\xC3\xBC";  // 60 bytes of two-byte characters
  const std::string words = exports::encode_rfc2047_words(umlauts);
  // The encoder leaves its last word without a line end, so one is added for lines_of.
  const std::vector<std::string> parts = lines_of(words + "\r\n");
  ASSERT_EQ(parts.size(), 2u);
  // 22 characters (44 bytes) fit the first word; the 23rd would make 46.
  EXPECT_EQ(parts[0].size(), 10u + 60u + 2u);
  // The other 8 characters are 16 bytes, which make 24 Base64 characters with "==" at the end. The
  // leading space marks a folded continuation line.
  EXPECT_EQ(parts[1], " =?UTF-8?B?w7zDvMO8w7zDvMO8w7zDvA==?=");
  EXPECT_EQ(exports::encode_rfc2047_words(""), "");
  // Malformed UTF-8 must still produce output; its exact form is left open here.
  EXPECT_FALSE(exports::encode_rfc2047_words(text).empty());
}

// A bare ASCII address passes through unchanged. Other entries that are not blank become the name
// of an empty group, "name:;", which is valid in an address header without naming a mailbox.
// Quotes and backslashes in a quoted name are escaped, and an encoded name stands outside quotes,
// since RFC 2047 allows no encoded word inside a quoted string.
TEST(EmlHeaders, WriteAddressHeader) {
  struct Case {
    std::string entry, expected;
  };
  const std::vector<Case> cases{
      {"anna@example.org", "anna@example.org"},
      {"  ", ""},
      {"Anna Berg <anna@example.org>", "\"Anna Berg <anna@example.org>\":;"},
      {"CN=Anna Berg/O=Acme", "\"CN=Anna Berg/O=Acme\":;"},
      {"Ann\"a\\B", "\"Ann\\\"a\\\\B\":;"},
      // Only the group's name is encoded; the address list stays a valid group.
      {"Jürgen Müller/Acme", "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVyL0FjbWU=?= :;"},
      {"jürgen@example.org", "=?UTF-8?B?asO8cmdlbkBleGFtcGxlLm9yZw==?= :;"},
  };
  for (const Case& c : cases) EXPECT_EQ(exports::write_address_header(c.entry), c.expected) << c.entry;
}

TEST(EmlHeaders, FormatRfc5322Date) {
  // 2024-03-05 is Julian day 2460375.
  EXPECT_EQ(exports::format_rfc5322_date(14 * 360000 + 7 * 6000 + 9 * 100 + 99, 2460375 | 0x12000000),
            "Tue, 05 Mar 2024 14:07:09 +0000");
  EXPECT_EQ(exports::format_rfc5322_date(0, 2440588), "Thu, 01 Jan 1970 00:00:00 +0000");
  // 8'640'000 hundredths are 24 hours, one more than the last tick of a day, so there is no date
  // instead of a roll into the next day.
  EXPECT_EQ(exports::format_rfc5322_date(8'640'000, 2460375), std::nullopt);
  EXPECT_EQ(exports::format_rfc5322_date(0, 2'399'999), std::nullopt);
  EXPECT_EQ(exports::format_rfc5322_date(0, 2'550'001), std::nullopt);
}

TEST(EmlBody, Base64LinesAndMimeTypes) {
  // Empty input still gives one line end, so lines_of would see one empty line.
  EXPECT_EQ(exports::encode_base64_lines({}), "\r\n");
  const std::vector<std::uint8_t> bytes(57, 'a');  // exactly one 76-character line
  EXPECT_EQ(lines_of(exports::encode_base64_lines(bytes)).size(), 1u);
  // The 58th byte does not fit the 76 characters and starts a second line.
  const std::vector<std::uint8_t> more(58, 'a');
  EXPECT_EQ(lines_of(exports::encode_base64_lines(more)).size(), 2u);

  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string name, expected;
  };
  // A recognised signature beats the name, as the PDF called x.txt shows; the ELF bytes do not, so
  // there the extension decides, in any letter case. ".txt" counts as an extension although
  // nothing precedes the dot, while "txt" has none and gets the generic type.
  const std::vector<Case> cases{
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "x", "image/png"},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '4'}, "x.txt", "application/pdf"},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "a.doc", "application/x-cfb"},
      {{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, "notes.TXT", "text/plain; charset=UTF-8"},
      {{'h', 'i'}, "notes.TxT", "text/plain; charset=UTF-8"},
      {{'h', 'i'}, ".txt", "text/plain; charset=UTF-8"},
      {{'h', 'i'}, "txt", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(exports::attachment_mime_type(c.bytes, c.name), c.expected) << c.name;
}

TEST(MessageFolder, FileNamesGrowPastFiveDigits) {
  // The number is padded to at least five decimal digits and the id to eight upper-case hex
  // digits, so 0x1A2B becomes 00001A2B.
  EXPECT_EQ(exports::message_file_name(3, 0x1A2B, "eml"), "00003-00001A2B.eml");
  EXPECT_EQ(exports::message_file_name(99'999, 0xFFFFFFFF, "msg"), "99999-FFFFFFFF.msg");
  EXPECT_EQ(exports::message_file_name(100'000, 1, "eml"), "100000-00000001.eml");
}

}  // namespace
