// The raw item explorer's model: the item filter, the hex dump and the value inspector.

#include <gtest/gtest.h>

#include <algorithm>

#include "carving/raw_explorer.hpp"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;

TEST(HexDump, LinesPaddingAndCharacters) {
  // 23 bytes make one full line of 16 and a short one of 7. They count up from 0x41, the letter A.
  Bytes bytes(23);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  // 0x7F and 0x80 lie just above the last printable ASCII character, 0x7E, and both must appear as
  // dots.
  bytes[16] = 0x7F;
  bytes[17] = 0x80;
  const std::string dump = carving::format_hex_dump(bytes);
  EXPECT_EQ(dump,
            "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
            "00000010  7F 80 53 54 55 56 57" + std::string(30, ' ') + "..STUVW\n");
  // The character column starts at the same place on a short last line.
  EXPECT_EQ(dump.find("..STUVW") - dump.find("00000010"), 60u);
  // 60 columns plus 16 characters put the first line break at 76.
  EXPECT_EQ(dump.find('\n'), 76u);
  EXPECT_EQ(carving::format_hex_dump({}), "");
  const std::string full = carving::format_hex_dump(Bytes(4096, 0));
  // Each line ends in a line break, the last one too: 4096 / 16 = 256.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 256);
}

TEST(RawItemFilter, NamesAndHexIds) {
  // Indexed by name id. Id 2 has an empty name and 0x00A3 lies beyond the end of the table; both
  // fall back to the hex form.
  const std::vector<std::string> names = {"", "Subject", "", "Form0x"};
  const std::vector<nsf::Item> items = {{{}, 1, 0}, {{}, 2, 0}, {{}, 3, 0}, {{}, 0x00A3, 0}};
  struct Case {
    const char* filter;
    std::vector<std::size_t> kept;
  };
  // The kept numbers are positions in items, not name ids. Letter case does not matter, in names
  // or in hex digits. "0x" leaves out Subject although "01" finds it, so the id of a named item is
  // matched by its digits without the prefix.
  const Case cases[] = {
      {"   ", {0, 1, 2, 3}},  // blanks only: everything
      {"SUBJ", {0}},
      {"0x", {1, 2, 3}},    // unnamed items show as 0x...; Form0x by its name
      {"01", {0}},          // name id 0x0001 through its hex form
      {"00a3", {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(carving::filter_raw_items(items, names, c.filter), c.kept) << c.filter;
  EXPECT_EQ(carving::raw_item_display_name(0x00A3, names), "0x00A3");
}

TEST(ValueInspector, RowsByLength) {
  struct Case {
    const char* what;
    Bytes value;
    Rows rows;
  };
  // The whole list of rows is compared, so a reading that should be absent is tested as well. A
  // tab still counts as text but a carriage return does not, and NaN gets no f64 row. In the text
  // list, two leading bytes are followed by a count of 1, a length of 3 and ABC. With the length
  // raised to 4 the value is one byte short, and no list is shown.
  const Case cases[] = {
      {"empty", {}, {{"Length", "0 bytes"}}},
      {"two ASCII bytes", {0x41, 0x42}, {{"Length", "2 bytes"}, {"ASCII text", "AB"}, {"u16 LE", "16961"}}},
      {"u32", {1, 0, 0, 0}, {{"Length", "4 bytes"}, {"u32 LE", "1"}, {"u32 LE hex", "0x00000001"}}},
      {"three bytes", {0x41, 0x09, 0x42}, {{"Length", "3 bytes"}, {"ASCII text", "A\tB"}}},
      {"carriage return", {0x41, 0x0D}, {{"Length", "2 bytes"}, {"u16 LE", "3393"}}},
      {"NaN", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {{"Length", "8 bytes"}, {"u64 LE", "9223372036854775807"}}},
      {"one", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {{"Length", "8 bytes"}, {"u64 LE", "4607182418800017408"}, {"f64 LE", "1"}}},
      {"1e21", {0x50, 0xEF, 0xE2, 0xD6, 0xE4, 0x1A, 0x4B, 0x44},
       {{"Length", "8 bytes"}, {"u64 LE", "4921056587992461136"}, {"f64 LE", "1000000000000000000000"}}},
      {"text list", {0x01, 0x05, 0x01, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43},
       {{"Length", "9 bytes"}, {"TEXT_LIST entries", "1"}, {"  entry", "[0] ABC"}}},
      {"text list one byte short", {0x01, 0x05, 0x01, 0x00, 0x04, 0x00, 0x41, 0x42, 0x43}, {{"Length", "9 bytes"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(carving::inspect_value(c.value), c.rows) << c.what;
}

TEST(ValueInspector, TimedateDayLimitAndLongLists) {
  // Puts the day number in bytes 4 to 6, lowest byte first, after a fixed time of day. Three bytes
  // are enough for the days tested here.
  const auto timedate = [](std::uint32_t day) {
    Bytes b = {0x10, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(day >> 8),
               static_cast<std::uint8_t>(day >> 16), 0x00};
    return carving::inspect_value(b);
  };
  const auto has = [](const Rows& rows, const std::string& label) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == label; });
  };
  // The limit itself is still accepted; one day more is not read as a date.
  EXPECT_TRUE(has(timedate(2'550'000), "TIMEDATE"));
  EXPECT_FALSE(has(timedate(2'550'001), "TIMEDATE"));
  // A date without a time of day and a time of day without a date read as what they hold.
  const auto timedate_row = [](const Bytes& value) {
    const Rows rows = carving::inspect_value(value);
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == "TIMEDATE"; });
    return row == rows.end() ? std::string("(none)") : row->second;
  };
  // Four 0xFF bytes mean that there is no time of day. The day bytes give 0x255EA9 = 2,449,065,
  // the Julian day number of 18 March 1993.
  EXPECT_EQ(timedate_row({0xFF, 0xFF, 0xFF, 0xFF, 0xA9, 0x5E, 0x25, 0x00}), "1993-03-18");
  // 0x004904C8 is 4,785,352 hundredths of a second, or 47,853.52 seconds: 13 hours, 17 minutes and
  // 33.52 seconds.
  EXPECT_EQ(timedate_row({0xC8, 0x04, 0x49, 0x00, 0xFF, 0xFF, 0xFF, 0x00}), "13:17:33.52");
  // With both halves absent nothing is left to show, so there is no row at all.
  EXPECT_EQ(timedate_row({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), "(none)");

  for (const std::size_t count : {std::size_t{8}, std::size_t{9}}) {
    // A list without the two leading bytes used in the earlier case: the count, then a length of 1
    // for each entry, then one letter for each. Eight entries take 2 + 16 + 8 = 26 bytes.
    Bytes list = {static_cast<std::uint8_t>(count), 0};
    for (std::size_t i = 0; i < count; ++i) list.insert(list.end(), {1, 0});
    for (std::size_t i = 0; i < count; ++i) list.push_back('a');
    const Rows rows = carving::inspect_value(list);
    // At most eight entries are listed. The ninth is replaced by a closing line with the same
    // label, so nine entries give 8 + 1 rows.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == "  entry"; }), 8 + (count > 8));
    // Tests both directions: the closing line is there for nine entries and absent for eight.
    EXPECT_EQ(rows.back().second == "... 1 more", count == 9);
  }
}

TEST(HeaderForm, NamesTheRealLength) {
  nsf::NoteHeader note;
  note.record_size = 300;
  // A creation time that is present, whatever its value, selects the full form; the reset below
  // selects the short one.
  note.created = nsf::RawTimedate{};
  EXPECT_EQ(carving::header_form_text(note, nsf::Ods{43}), "full (100 bytes)");
  EXPECT_EQ(carving::header_form_text(note, nsf::Ods{20}), "full (84 bytes)");
  note.created.reset();
  EXPECT_EQ(carving::header_form_text(note, nsf::Ods{17}), "short (72 bytes) - no creation time in the record");
  // With a record of only 64 bytes the text says 64, so it does not claim more header than the
  // record holds.
  note.record_size = 64;
  EXPECT_EQ(carving::header_form_text(note, nsf::Ods{43}), "short (64 bytes) - no creation time in the record");
}

}  // namespace
