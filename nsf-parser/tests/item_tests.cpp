// Item tables, value kinds, value display and TIMEDATE decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "nsf/body.hpp"
#include "nsf/item.hpp"
#include "nsf/lmbcs.hpp"
#include "nsf/note.hpp"
#include "support/nsf_image.hpp"

namespace {

using Value = std::vector<std::uint8_t>;

Value bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

Value with_word(std::uint16_t word, Value rest) {
  rest.insert(rest.begin(), {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)});
  return rest;
}

Value double_bytes(double d) {
  Value v(8);
  std::memcpy(v.data(), &d, 8);
  return v;
}

Value timedate(std::uint32_t ticks, std::uint32_t word) {
  Value v(8);
  for (int i = 0; i < 4; ++i) {
    v[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    v[4 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  return v;
}

Value concat(std::initializer_list<Value> parts) {
  Value out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 2020-01-01 12:00:00 UTC is Julian day 2,458,850 at 43,200 s.
constexpr std::uint32_t noon_ticks = 4'320'000;
constexpr std::uint32_t new_year_day = 2'458'850;

TEST(FormatItemValue, ShowsEachKindAsTheExaminerReadsIt) {
  const Value unprintable20(20, 0x01);
  Value eleven_percent = bytes_of("abcdefghijklmnopqrstuvwxy");  // 25 bytes, 3 of them DEL below
  eleven_percent[3] = eleven_percent[9] = eleven_percent[17] = 0x7F;
  const std::string pair = "2020-01-01T12:00:00.00+00:00";
  // Lengths 20 and 21 over 40 bytes of text: not a list, so the text rules show it.
  const Value list_one_short =
      with_word(0x0501, concat({{2, 0, 20, 0, 21, 0}, bytes_of("abcdefghijklmnopqrstabcdefghijklmnopqrst")}));
  struct Case {
    const char* what;
    Value value;
    nsf::ValueKind kind;
    std::uint16_t flags;
    std::string expected;
  } cases[] = {
      {"integral number", with_word(0x0300, double_bytes(3.0)), nsf::ValueKind::Unknown, 0, "3"},
      {"fraction", double_bytes(2.5), nsf::ValueKind::Number, 0, "2.5"},
      {"1e15 written out", double_bytes(1e15), nsf::ValueKind::Number, 0, "1000000000000000"},
      {"infinity as hex", double_bytes(1.0 / 0.0), nsf::ValueKind::Number, 0, "00 00 00 00 00 00 f0 7f"},
      {"NUL as a line break", with_word(0x0500, bytes_of(std::string("first line\0second", 17))),
       nsf::ValueKind::Text, 0, "first line\nsecond"},
      {"11 percent non-text as hex", eleven_percent, nsf::ValueKind::Text, 0,
       "61 62 63 7f 65 66 67 68 69 7f 6b 6c 6d 6e 6f 70 ..."},
      {"20 unprintable bytes", unprintable20, nsf::ValueKind::Unknown, 0,
       "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 ..."},
      {"text list one byte short is text", list_one_short, nsf::ValueKind::TextList, 0,
       ".\n.\n.\nabcdefghijklmnopqrstabcdefghijklmnopqrst"},
      {"text list", with_word(0x0501, concat({{2, 0, 2, 0, 3, 0}, bytes_of("abcde")})), nsf::ValueKind::Unknown, 0,
       "ab; cde"},
      {"time range", with_word(0x0401, concat({{1, 0, 1, 0}, timedate(noon_ticks, new_year_day),
                                               timedate(noon_ticks, new_year_day), timedate(noon_ticks, new_year_day)})),
       nsf::ValueKind::Unknown, 0, pair + "; " + pair + " - " + pair},
      {"empty time element", with_word(0x0401, concat({{1, 0, 0, 0}, Value(8, 0)})), nsf::ValueKind::Unknown, 0,
       "(empty)"},
      {"flag 0x08 keeps its first word", bytes_of(std::string("\x00\x05" "abcdefghij", 12)), nsf::ValueKind::Text,
       nsf::item_flag_no_type_word, "00 05 61 62 63 64 65 66 67 68 69 6a"},
      {"bare type word", {0x00, 0x05}, nsf::ValueKind::Unknown, 0, ""},
      {"LMBCS text: code page 850 letters", with_word(0x0500, {'G', 0x82, 'n', 'd', 'e', 'r', 't'}),
       nsf::ValueKind::Text, 0, "G\xC3\xA9ndert"},
      {"LMBCS text list", with_word(0x0501, {1, 0, 3, 0, 0x8E, 'r', 'a'}), nsf::ValueKind::TextList, 0,
       "\xC3\x84ra"},
      {"rich text", with_word(0x0001, {0x6D, 0x02}), nsf::ValueKind::Unknown, 0, "(rich text)"},
      {"bytes under a rich-text name whose records break", {0x85, 0x04, 0x00, 0x00, 0x12, 0x00, 0x7F, 0x13},
       nsf::ValueKind::RichText, nsf::item_flag_no_type_word, "85 04 00 00 12 00 7f 13"},
      // A list of a text name stored from its count: counts 1, 3, 4 and 7 equal type words.
      {"list of one without its type word", concat({{1, 0, 4, 0}, bytes_of("CN=A")}), nsf::ValueKind::TextList, 0,
       "CN=A"},
      {"list of three without its type word", concat({{3, 0, 1, 0, 1, 0, 2, 0}, bytes_of("abcd")}),
       nsf::ValueKind::Text, 0, "a; b; cd"},
      {"list of four without its type word", concat({{4, 0, 1, 0, 1, 0, 1, 0, 1, 0}, bytes_of("wxyz")}),
       nsf::ValueKind::TextList, 0, "w; x; y; z"},
      {"list of seven without its type word",
       concat({{7, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, bytes_of("abcdefg")}), nsf::ValueKind::TextList, 0,
       "a; b; c; d; e; f; g"},
      {"the same bytes under a name of no text kind: no records", concat({{1, 0, 4, 0}, bytes_of("CN=A")}),
       nsf::ValueKind::Unknown, 0, "04 00 43 4e 3d 41"},
      // A name of type word 0x0700: its text, then 8 bytes that are no text.
      {"name", with_word(0x0700, concat({bytes_of("Martin Cox"), {0x9F, 0xC2, 0x36, 0x38, 0x9D, 0x03, 0x00, 0x00}})),
       nsf::ValueKind::Text, 0, "Martin Cox"},
      {"name of no text", with_word(0x0700, Value(8, 0x9F)), nsf::ValueKind::Text, 0, ""},
      {"word 0x0700 too short for a name", with_word(0x0700, Value(7, 0x9F)), nsf::ValueKind::Text, 0,
       "00 07 9f 9f 9f 9f 9f 9f 9f"},
      {"note references", with_word(0x0004, concat({{1, 0}, Value(16, 0xAB)})), nsf::ValueKind::Unknown, 0,
       std::string(32, 'A').replace(1, 31, "BABABABABABABABABABABABABABABAB")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nsf::format_item_value(nsf::Item{c.value, 1, c.flags}, c.kind), c.expected);
  }
  // The kind the note view shows for a list of one without its type word.
  const Value list_of_one = concat({{1, 0, 4, 0}, bytes_of("CN=A")});
  EXPECT_EQ(nsf::detect_value_kind(nsf::Item{list_of_one, 1, 0}, nsf::ValueKind::Text), nsf::ValueKind::TextList);
  EXPECT_EQ(nsf::detect_value_kind(nsf::Item{list_of_one, 1, 0}, nsf::ValueKind::Unknown), nsf::ValueKind::RichText);
}

TEST(PrintableTextView, IsTheDisplayTextOfPrintableTextAlone) {
  // One byte changed at every position of a 20-byte text: the plain-text test reads eight bytes at a
  // time, and a byte it must refuse can lie in any word or in the tail.
  const std::string text = "Quarterly figures 42";
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const std::uint8_t b : std::initializer_list<std::uint8_t>{0x00, 0x1F, 0x7F, 0x80, 0xFF, '\t', '\n', '\r'}) {
      Value value = with_word(0x0500, bytes_of(text));
      value[2 + at] = b;
      const nsf::Item item{value, 1, 0};
      const auto view = nsf::printable_text_view(item, nsf::ValueKind::Unknown);
      const bool plain = b == '\t' || b == '\n' || b == '\r';
      ASSERT_EQ(view.has_value(), plain) << at << " " << int{b};
      if (view) {
        EXPECT_EQ(*view, nsf::format_item_value(item, nsf::ValueKind::Unknown));
        EXPECT_EQ(static_cast<const void*>(view->data()), static_cast<const void*>(value.data() + 2));
      }
    }
  }
  // Values shown otherwise than as their bytes have none.
  const Value number = with_word(0x0300, double_bytes(3.0));
  const Value list = with_word(0x0501, concat({{1, 0, 2, 0}, bytes_of("ab")}));
  const Value kept_word = bytes_of(std::string("\x00\x05" "abc", 5));
  EXPECT_FALSE(nsf::printable_text_view(nsf::Item{number, 1, 0}, nsf::ValueKind::Text));
  EXPECT_FALSE(nsf::printable_text_view(nsf::Item{list, 1, 0}, nsf::ValueKind::Text));
  EXPECT_FALSE(nsf::printable_text_view(nsf::Item{kept_word, 1, nsf::item_flag_no_type_word}, nsf::ValueKind::Text));
  EXPECT_FALSE(nsf::printable_text_view(nsf::Item{bytes_of("printable"), 1, 0}, nsf::ValueKind::Number));
}

TEST(TextListEntries, ReadAsTheDecodedListWithoutCopyingPlainText) {
  // "ab", an empty entry, and "Ära" in code page 850.
  const Value value = with_word(0x0501, concat({{3, 0, 2, 0, 0, 0, 3, 0}, bytes_of("ab"), {0x8E, 'r', 'a'}}));
  const nsf::Item item{value, 1, 0};
  const auto decoded = nsf::decode_text_list(item);
  ASSERT_EQ(decoded, (std::vector<std::string>{"ab", "", "\xC3\x84ra"}));
  const auto entries = nsf::text_list_entries(item);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  std::vector<std::string> read;
  std::string buffer;
  for (const nsf::Bytes entry : *entries) read.emplace_back(nsf::decode_lmbcs(entry, buffer));
  EXPECT_EQ(read, *decoded);
  // Plain text is a view of the value itself; other text is decoded into the buffer.
  EXPECT_EQ(static_cast<const void*>(nsf::decode_lmbcs((*entries->begin()), buffer).data()),
            static_cast<const void*>(value.data() + 10));
  EXPECT_EQ(buffer, "\xC3\x84ra");
  // Lengths that do not add up to the texts make no list.
  Value short_one = value;
  short_one.pop_back();
  EXPECT_FALSE(nsf::text_list_entries(nsf::Item{short_one, 1, 0}));
  EXPECT_FALSE(nsf::decode_text_list(nsf::Item{short_one, 1, 0}));
}

TEST(Timedate, DecodesValidValuesAndRefusesTheRest) {
  struct Case {
    std::uint32_t ticks, word;
    std::optional<std::string> expected;
  } cases[] = {
      {noon_ticks, new_year_day, "2020-01-01T12:00:00.00+00:00"},
      {8'639'999, new_year_day, "2020-01-01T23:59:59.99+00:00"},
      {8'640'000, new_year_day, std::nullopt},
      {0, 2'399'999, std::nullopt},
      {0, 2'550'001, std::nullopt},
      // East one hour and a quarter, daylight saving: local time moves forward.
      {noon_ticks, new_year_day | 0xD1u << 24, "2020-01-01T13:15:00.00+01:15"},
      // West five hours.
      {noon_ticks, new_year_day | 0x05u << 24, "2020-01-01T07:00:00.00-05:00"},
  };
  for (const auto& c : cases) {
    const Value v = timedate(c.ticks, c.word);
    const auto decoded = nsf::decode_timedate(nsf::Bytes(v));
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.ticks << " " << c.word;
    if (decoded) {
      EXPECT_EQ(nsf::format_timedate(*decoded), *c.expected);
    }
  }
  const auto east = nsf::decode_timedate(nsf::Bytes(timedate(0, new_year_day | 0xD1u << 24)));
  EXPECT_TRUE(east->daylight_saving);
  nsf::RawTimedate raw{};
  const Value bad = timedate(8'640'000, new_year_day);
  std::copy(bad.begin(), bad.end(), raw.begin());
  EXPECT_EQ(nsf::format_timedate_hex(raw), "00D68300E2842500");
}

// A date without a time of day (time part all ones) and a time of day without a date (day part all
// ones) read as what they store, in every place a value is written for reading; neither is an instant.
TEST(Timedate, DateAloneAndTimeAloneReadAsStoredWithoutAnInstant) {
  constexpr std::uint32_t no_time = 0xFFFF'FFFF, no_date = 0x00FF'FFFF;
  constexpr std::uint32_t afternoon = 4'785'352;  // 13:17:33.52
  struct Case {
    const char* what;
    std::uint32_t ticks, word;
    std::optional<std::string> expected;
  } cases[] = {
      {"date alone", no_time, 2'449'065, "1993-03-18"},
      {"first day of the range", no_time, 2'400'000, "1858-11-16"},
      {"last day of the range", no_time, 2'550'000, "2269-07-24"},
      {"day before the range", no_time, 2'399'999, std::nullopt},
      {"day after the range", no_time, 2'550'001, std::nullopt},
      {"date alone with a zone byte: no zone, no shift", no_time, 2'449'065 | 0xD1u << 24, "1993-03-18"},
      {"time alone", afternoon, no_date, "13:17:33.52"},
      {"first time of the day", 0, no_date, "00:00:00.00"},
      {"last time of the day", 8'639'999, no_date, "23:59:59.99"},
      {"ticks past the day", 8'640'000, no_date, std::nullopt},
      {"time alone with a zone byte: no zone, no shift", afternoon, no_date | 0x45u << 24, "13:17:33.52"},
      {"both parts missing", no_time, no_date, std::nullopt},
      {"both parts missing with a zone byte", no_time, 0xFFFF'FFFF, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Value v = timedate(c.ticks, c.word);
    EXPECT_EQ(nsf::format_stored_timedate(v), c.expected);
    EXPECT_FALSE(nsf::decode_timedate(nsf::Bytes(v)));  // no instant for the examiner's timeline or sorting
    // As a field: a typed time, a time stored without its type word under a time name, a time range
    // element and an 8-byte value of unknown kind; what does not read stays as its bytes.
    const std::string shown = c.expected.value_or(nsf::format_hex_preview(v));
    EXPECT_EQ(nsf::format_item_value(nsf::Item{with_word(0x0400, v), 1, 0}, nsf::ValueKind::Unknown), shown);
    EXPECT_EQ(nsf::format_item_value(nsf::Item{v, 1, nsf::item_flag_no_type_word}, nsf::ValueKind::Time), shown);
    EXPECT_EQ(nsf::format_item_value(nsf::Item{with_word(0x0401, concat({{1, 0, 0, 0}, v})), 1, 0},
                                     nsf::ValueKind::Unknown),
              shown);
    if (c.expected) {
      EXPECT_EQ(nsf::format_item_value(nsf::Item{v, 1, nsf::item_flag_no_type_word}, nsf::ValueKind::Unknown), shown);
    }
  }
  // Instants keep their form, and so does anything that is not 8 bytes.
  EXPECT_EQ(nsf::format_stored_timedate(timedate(noon_ticks, new_year_day)), "2020-01-01T12:00:00.00+00:00");
  EXPECT_FALSE(nsf::format_stored_timedate(Value(7, 0xFF)));
}

// A record of `table_offset` header bytes, then descriptors and the summary values given.
struct TableFixture {
  Value record;
  void add(std::uint16_t name, std::uint16_t flags, std::uint16_t length) {
    record.insert(record.end(), {static_cast<std::uint8_t>(name), 0, static_cast<std::uint8_t>(flags),
                                 static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(length),
                                 static_cast<std::uint8_t>(length >> 8), 0, 0});
  }
};

TEST(ParseItemTable, ReadsEveryValueThatFitsAndAccountsForTheRest) {
  TableFixture t{Value(10, 0)};
  t.add(1, 0x0004, 2);   // fits
  t.add(2, 0x0004, 50);  // runs past the record end
  t.add(3, 0x0000, 3);   // non-summary, from the area
  t.add(4, 0x0004, 1);   // a later summary value that fits is still read
  t.add(5, 0x0100, 9);   // placeholder without area room
  t.record.insert(t.record.end(), {'a', 'b', 'z'});
  const Value area = {'x', 'y', 'w'};
  const auto table = nsf::parse_item_table(t.record, 5, 10, nsf::Bytes(area));
  ASSERT_EQ(table.items.size(), 3u);
  EXPECT_EQ(std::string(table.items[0].value.begin(), table.items[0].value.end()), "ab");
  EXPECT_EQ(std::string(table.items[1].value.begin(), table.items[1].value.end()), "xyw");
  EXPECT_EQ(std::string(table.items[2].value.begin(), table.items[2].value.end()), "z");
  const auto* past = std::get_if<nsf::ItemTable::ValuePastEnd>(&table.status);
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(*past, (nsf::ItemTable::ValuePastEnd{1, 50, 1}));
  EXPECT_EQ(table.absent, (std::vector<nsf::AbsentItem>{{2, 0x0004, nsf::AbsentItem::Reason::SummaryPastEnd},
                                                         {5, 0x0100, nsf::AbsentItem::Reason::Placeholder}}));
  EXPECT_EQ(table.absent_name_ids, (std::vector<std::uint16_t>{2, 5}));

  // Without an area the non-summary value is unread; a table longer than the record reads nothing.
  const auto no_area = nsf::parse_item_table(t.record, 5, 10, std::nullopt);
  EXPECT_EQ(no_area.absent[1], (nsf::AbsentItem{3, 0, nsf::AbsentItem::Reason::NonSummaryUnread}));
  const auto past_end = nsf::parse_item_table(t.record, 200, 10, std::nullopt);
  EXPECT_EQ(std::get<nsf::ItemTable::TablePastEnd>(past_end.status), (nsf::ItemTable::TablePastEnd{1610, 53}));
  EXPECT_TRUE(past_end.items.empty() && past_end.absent.empty());
  EXPECT_EQ(nsf::sum_non_summary_lengths(t.record, 5, 10), 12u);
  EXPECT_EQ(nsf::sum_non_summary_lengths(t.record, 200, 10), std::nullopt);
}

// Values whose bytes make no sense wherever they lie (every value's bytes its index repeated, with no
// type word): no layout stands out, and the lengths the descriptors state place them. Each case lays
// out its values in the record after the descriptor table or in the separate area, as the lengths
// place them, and states its flags; the table must read each value from its place. A case marked
// `older` is one that no set of values fills: it is read as before, summary values from the record
// and the rest from the area.
TEST(ParseItemTable, LengthsPlaceEveryValue) {
  struct Placed {
    std::uint16_t flags;
    std::uint16_t length;
    bool in_area;
  };
  const struct {
    const char* name;
    std::vector<Placed> descriptors;
    bool older = false;
  } cases[] = {
      {"the non-summary values fill the area", {{0x0004, 3, false}, {0x0000, 5, true}, {0x0008, 2, true}}},
      {"a non-summary value kept in the record is left out of the area",
       {{0x0001, 5, false}, {0x0004, 4, false}, {0x0000, 10, true}, {0x0000, 6, true}}},
      {"the fewest left out: one value rather than two of the same total",
       {{0x0000, 3, true}, {0x0000, 4, true}, {0x0004, 2, false}, {0x0009, 7, false}}},
      {"a summary value alone fills an area no non-summary value is in",
       {{0x0004, 6, false}, {0x0004, 12, true}, {0x0004, 4, false}}},
      {"values without the summary flag preferred among as few",
       {{0x0004, 5, false}, {0x0004, 5, false}, {0x0000, 4, true}, {0x0004, 6, true}}},
      {"nothing fills the area", {{0x0004, 3, false}, {0x0000, 5, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture t{Value(4, 0)};
    Value record_values, area;
    for (std::size_t i = 0; i < c.descriptors.size(); ++i) {
      const Placed& d = c.descriptors[i];
      t.add(static_cast<std::uint16_t>(i + 1), d.flags, d.length);
      (d.in_area ? area : record_values).insert((d.in_area ? area : record_values).end(), d.length,
                                                static_cast<std::uint8_t>('a' + i));
    }
    if (c.older) area.push_back('!');  // one byte that no value fills
    t.record.insert(t.record.end(), record_values.begin(), record_values.end());
    const auto count = static_cast<std::uint16_t>(c.descriptors.size());
    const nsf::ItemTable table = nsf::parse_item_table(t.record, count, 4, nsf::Bytes(area));
    EXPECT_TRUE(std::holds_alternative<nsf::ItemTable::Complete>(table.status));
    ASSERT_EQ(table.items.size(), c.descriptors.size());
    for (std::size_t i = 0; i < table.items.size(); ++i) {
      const nsf::Item& item = table.items[i];
      EXPECT_EQ(item.value.size(), c.descriptors[i].length) << i;
      EXPECT_TRUE(std::all_of(item.value.begin(), item.value.end(), [&](std::uint8_t b) { return b == 'a' + i; })) << i;
      EXPECT_EQ(item.in_non_summary_area, c.descriptors[i].in_area) << i;
    }
  }

  // A hostile table: thousands of one-byte values that no few can place. The search gives up and
  // the values are read as before.
  TableFixture many{Value(4, 0)};
  constexpr std::uint16_t values = 3000;
  for (std::uint16_t i = 0; i < values; ++i) many.add(i, 0x0000, 1);
  const Value half(values / 2, 'x');
  const nsf::ItemTable table = nsf::parse_item_table(many.record, values, 4, nsf::Bytes(half));
  EXPECT_EQ(table.items.size(), half.size());
  EXPECT_EQ(table.absent.size(), values - half.size());
}

// Values whose bytes say what they are: the layout in which they all make sense is read, whatever the
// lengths alone would place. Each case lays out its values in the record after the table or in the
// area and states their flags; every value must be read from its place.
TEST(ParseItemTable, TakesTheLayoutWhoseValuesMakeSense) {
  struct Placed {
    std::uint16_t flags;
    Value value;
    bool in_area;
  };
  const Value zeros = {0, 0};
  const struct {
    const char* name;
    std::vector<Placed> values;
    std::size_t area_padding = 0;  // zero bytes after the area's values
  } cases[] = {
      {"summary-flagged placeholders among the area's values, more than a few",
       {{0x0004, with_word(0x0500, bytes_of("Employee")), false},
        {0x0100, zeros, true},
        {0x0104, zeros, true},
        {0x0104, zeros, true},
        {0x0104, zeros, true},
        {0x0104, zeros, true},
        {0x0000, with_word(0x0500, bytes_of("notes")), true},
        {0x0004, with_word(0x0500, bytes_of("8.5.3")), false}}},
      {"a summary time lies in the area: read elsewhere, the values after it shift",
       {{0x0004, with_word(0x0500, bytes_of("Subject")), false},
        {0x0004, with_word(0x0400, timedate(noon_ticks, new_year_day)), true},
        {0x0000, with_word(0x0500, bytes_of("a body")), true},
        {0x0004, with_word(0x0300, double_bytes(7)), false}}},
      {"an area larger than its values holds those without the summary flag at its start",
       {{0x0004, with_word(0x0500, bytes_of("title")), false},
        {0x0000, with_word(0x0300, double_bytes(2.5)), true},
        {0x0004, with_word(0x0501, {1, 0, 3, 0, 'a', 'b', 'c'}), false}},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture t{Value(4, 0)};
    Value record_values, area;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const Placed& p = c.values[i];
      t.add(static_cast<std::uint16_t>(i + 1), p.flags, static_cast<std::uint16_t>(p.value.size()));
      Value& side = p.in_area ? area : record_values;
      side.insert(side.end(), p.value.begin(), p.value.end());
    }
    area.resize(area.size() + c.area_padding, 0);
    t.record.insert(t.record.end(), record_values.begin(), record_values.end());
    const nsf::ItemTable table =
        nsf::parse_item_table(t.record, static_cast<std::uint16_t>(c.values.size()), 4, nsf::Bytes(area));
    ASSERT_EQ(table.items.size(), c.values.size());
    for (std::size_t i = 0; i < table.items.size(); ++i) {
      EXPECT_TRUE(std::ranges::equal(table.items[i].value, c.values[i].value)) << i;
      EXPECT_EQ(table.items[i].in_non_summary_area, c.values[i].in_area) << i;
    }
  }

  // Without an area a value without the summary flag lies among the summary values, in descriptor
  // order, rather than being left unread.
  TableFixture inline_formula{Value(4, 0)};
  const Value title = with_word(0x0500, bytes_of("By Author")), formula = with_word(0x0600, bytes_of("@If"));
  inline_formula.add(1, 0x0004, static_cast<std::uint16_t>(title.size()));
  inline_formula.add(2, 0x0001, static_cast<std::uint16_t>(formula.size()));
  inline_formula.add(3, 0x0004, static_cast<std::uint16_t>(title.size()));
  for (const Value& v : {title, formula, title}) inline_formula.record.insert(inline_formula.record.end(), v.begin(), v.end());
  const nsf::ItemTable no_area = nsf::parse_item_table(inline_formula.record, 3, 4, std::nullopt);
  ASSERT_EQ(no_area.items.size(), 3u);
  EXPECT_TRUE(no_area.absent.empty());
  EXPECT_TRUE(std::ranges::equal(no_area.items[1].value, formula));
  EXPECT_EQ(nsf::format_item_value(no_area.items[2], nsf::ValueKind::Text), "By Author");
}

TEST(ReadItemTable, RefillingOneTableReadsAsAFreshOne) {
  // The first note has a value past its record's end (an absent item and an incomplete status); the
  // second, read into the same table, must show nothing of the first.
  std::vector<test_support::PlannedNote> planned(2);
  planned[0].note_id = 8;
  planned[0].items = {{.name_id = 1, .value = test_support::text_value("alpha")},
                      {.name_id = 2, .value = bytes_of("xy"), .stated_length = 500}};
  planned[1].note_id = 12;
  planned[1].items = {{.name_id = 3, .value = test_support::text_value("beta")}};
  const Value bytes = test_support::build_newer_content_database(43, planned, {}, {});
  const auto db = nsf::open_database(bytes);
  ASSERT_TRUE(db);
  const auto notes = nsf::enumerate_notes(*db);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->notes.size(), 2u);

  nsf::ItemTable table;
  nsf::read_item_table(*db, notes->notes[0], table);
  ASSERT_FALSE(std::holds_alternative<nsf::ItemTable::Complete>(table.status));
  ASSERT_FALSE(table.absent.empty());
  nsf::read_item_table(*db, notes->notes[1], table);
  const nsf::ItemTable fresh = nsf::read_item_table(*db, notes->notes[1]);
  EXPECT_EQ(table.status, fresh.status);
  EXPECT_TRUE(std::holds_alternative<nsf::ItemTable::Complete>(table.status));
  EXPECT_EQ(table.declared_count, 1u);
  EXPECT_TRUE(table.absent.empty() && table.absent_name_ids.empty());
  ASSERT_EQ(table.items.size(), fresh.items.size());
  ASSERT_EQ(table.items.size(), 1u);
  EXPECT_EQ(table.items[0].name_id, 3u);
  EXPECT_TRUE(std::ranges::equal(table.items[0].value, fresh.items[0].value));
  EXPECT_EQ(nsf::format_item_value(table.items[0], nsf::ValueKind::Text), "beta");
}

// A note above ODS 40 that keeps its non-summary area inside its own record: the non-summary
// position is the area's byte offset in the record. The record is built with its values stored in
// one order; its descriptors are then put in another, and the header names the Body value's bytes as
// the area.
TEST(ReadItemTable, NonSummaryAreaInsideTheRecord) {
  enum : std::uint16_t { kSubject = 1, kBody = 2, kFrom = 3, kUpdatedBy = 4 };
  const std::string body_text = "Body text stored after every summary value";
  Value body_records = test_support::cd_paragraph(0x81);
  for (const Value& part : {test_support::cd_text(body_text), test_support::cd_paragraph(0x81),
                            test_support::cd_text("Second paragraph")}) {
    body_records.insert(body_records.end(), part.begin(), part.end());
  }
  const std::map<std::uint16_t, test_support::ItemSpec> items = {
      {kSubject, {.name_id = kSubject, .flags = 0x0004, .value = test_support::text_value("Quarterly figures")}},
      {kFrom, {.name_id = kFrom, .flags = 0x0004, .value = test_support::text_value("Martin Cox")}},
      {kUpdatedBy, {.name_id = kUpdatedBy, .flags = 0x0004, .value = test_support::text_value("CN=Martin Cox")}},
      {kBody, {.name_id = kBody, .flags = 0x000C, .value = body_records}}};
  const struct {
    const char* name;
    std::uint16_t body_flags;
    std::vector<std::uint16_t> stored_order, descriptor_order;
  } cases[] = {
      // The Body carries the summary flag and its descriptor stands between the summary items, yet
      // its value lies in the area after all their values.
      {"summary-flagged body in the area", 0x000C, {kSubject, kFrom, kUpdatedBy, kBody}, {kSubject, kBody, kFrom, kUpdatedBy}},
      // A summary value that would run into the area continues after it.
      {"summary values around the area", 0x0008, {kSubject, kBody, kFrom, kUpdatedBy}, {kSubject, kFrom, kBody, kUpdatedBy}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::PlannedNote note;
    note.note_id = 8;
    for (const std::uint16_t id : c.stored_order) {
      note.items.push_back(items.at(id));
      note.items.back().flags = 0x0004;  // every value inline, in stored order
    }
    Value bytes = test_support::build_newer_content_database(
        43, {note}, {}, {{"?"}, {"Subject"}, {"Body", 0, 1}, {"From"}, {"$UpdatedBy"}});
    const auto record_at = nsf::enumerate_notes(*nsf::open_database(bytes))->notes.at(0).file_offset;
    const auto put_u16 = [&](std::uint64_t at, std::uint16_t v) {
      bytes[at] = static_cast<std::uint8_t>(v);
      bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    std::uint64_t body_offset = 100 + 8 * items.size();
    for (const std::uint16_t id : c.stored_order) {
      if (id == kBody) break;
      body_offset += items.at(id).value.size();
    }
    for (std::size_t i = 0; i < c.descriptor_order.size(); ++i) {
      const std::uint64_t at = record_at + 100 + 8 * i;
      const test_support::ItemSpec& item = items.at(c.descriptor_order[i]);
      put_u16(at, item.name_id);
      put_u16(at + 2, item.name_id == kBody ? c.body_flags : 0x0004);
      put_u16(at + 4, static_cast<std::uint16_t>(item.value.size()));
    }
    put_u16(record_at + 56, static_cast<std::uint16_t>(body_offset));
    put_u16(record_at + 60, static_cast<std::uint16_t>(body_records.size()));

    const auto db = nsf::open_database(bytes);
    ASSERT_TRUE(db);
    const nsf::NoteHeader header = nsf::enumerate_notes(*db)->notes.at(0);
    const nsf::ItemTable table = nsf::read_item_table(*db, header);
    EXPECT_TRUE(std::holds_alternative<nsf::ItemTable::Complete>(table.status));
    EXPECT_TRUE(table.absent.empty());
    ASSERT_EQ(table.items.size(), 4u);
    std::map<std::uint16_t, std::string> shown;
    for (const nsf::Item& item : table.items) {
      shown[item.name_id] = nsf::format_item_value(item, nsf::ValueKind::Text);
      EXPECT_EQ(item.in_non_summary_area, item.name_id == kBody) << item.name_id;
    }
    EXPECT_EQ(shown[kSubject], "Quarterly figures");
    EXPECT_EQ(shown[kFrom], "Martin Cox");
    EXPECT_EQ(shown[kUpdatedBy], "CN=Martin Cox");
    const auto body = nsf::read_note_body_text(*db, header);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text, body_text + "\nSecond paragraph");
  }
}

TEST(KindFromNameDescriptor, FollowsClassAndSubtype) {
  nsf::BucketDescriptorBlock block;
  const std::pair<std::uint8_t, std::uint8_t> descriptors[] = {{0, 1}, {0, 21}, {0, 9}, {3, 1}, {3, 0}, {4, 1},
                                                               {4, 7}, {5, 1}, {5, 2}, {5, 0}, {6, 4}, {9, 0}};
  for (const auto& [value_class, subtype] : descriptors) {
    block.names.emplace_back("n");
    block.value_classes.push_back(value_class);
    block.value_subtypes.push_back(subtype);
  }
  using K = nsf::ValueKind;
  const K expected[] = {K::RichText, K::Html, K::Unknown, K::NumberRange, K::Number, K::TimeRange,
                        K::Time, K::TextList, K::Rfc822Text, K::Text, K::Formula, K::Unknown};
  for (std::uint16_t id = 0; id < std::size(expected); ++id) {
    EXPECT_EQ(nsf::kind_from_name_descriptor(block, id), expected[id]) << id;
  }
  EXPECT_EQ(nsf::kind_from_name_descriptor(block, 500), K::Unknown);
  EXPECT_EQ(nsf::value_kind_name(K::AttachmentObject), "Attachment / object");
}

}  // namespace
