#include <gtest/gtest.h>

#include <chrono>

#include "shared/format.hpp"
#include "shared/utc_time.hpp"

namespace {

using namespace shared;
using namespace std::chrono;

TEST(Format, CsvFieldQuoting) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\ronly", "cr\ronly"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_csv_field(c.in), c.out) << c.in;
}

TEST(Format, ByteSizes) {
  struct Case {
    std::uint64_t n;
    const char* out;
  } cases[] = {
      {0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KB"},           {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {1073741823, "1024.0 MB"},  {1073741824, "1.00 GB"},
      {5ULL << 40, "5120.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.n), c.out) << c.n;
}

TEST(Format, NoteClassNames) {
  EXPECT_EQ(note_class_name(0x0001), "Document");
  EXPECT_EQ(note_class_name(0x0200), "Agent / filter");
  EXPECT_EQ(note_class_name(0x1000), "Private");
  EXPECT_EQ(note_class_name(0x0000), "Special");
  EXPECT_EQ(note_class_name(0x0003), "Special");
  EXPECT_EQ(note_class_name(0x2000), "Special");
  EXPECT_EQ(note_class_name(0x8001), "Special");
}

TEST(Format, Sha256AndHex) {
  EXPECT_EQ(format_sha256_hex(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256Hasher h;
  const std::uint8_t a[] = {'a', 'b'}, b[] = {'c'};
  h.update(a);
  h.update(b);
  EXPECT_EQ(format_sha256_hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::uint8_t bytes[] = {0x0a, 0xBF};
  EXPECT_EQ(format_hex_upper(bytes), "0ABF");
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

TEST(UtcTime, Forms) {
  const sys_time<nanoseconds> base = sys_days{2024y / March / 5} + 7h + 8min + 9s;
  EXPECT_EQ(format_utc_millis(time_point_cast<system_clock::duration>(base + 123456789ns)),
            "2024-03-05T07:08:09.123Z");
  EXPECT_EQ(format_utc_millis(time_point_cast<system_clock::duration>(base)), "2024-03-05T07:08:09.000Z");
  EXPECT_EQ(format_utc_stamp(time_point_cast<system_clock::duration>(base)), "20240305T070809Z");

  struct Case {
    nanoseconds frac;
    const char* out;
  } cases[] = {
      {0ns, "2024-03-05T07:08:09+00:00"},
      {120ms, "2024-03-05T07:08:09.120+00:00"},
      {123400us, "2024-03-05T07:08:09.123400+00:00"},
      {123456789ns, "2024-03-05T07:08:09.123456789+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(base + c.frac)), c.out);
  }
  EXPECT_EQ(format_utc_date(-1), "1969-12-31");
  EXPECT_EQ(format_utc_date(0), "1970-01-01");
  EXPECT_EQ(format_utc_date(1709622489), "2024-03-05");
  EXPECT_EQ(format_utc_date(INT64_MAX), "?");
  EXPECT_EQ(format_utc_date(INT64_MIN), "?");
  EXPECT_EQ(format_utc_now().size(), 24u);
}

}  // namespace

TEST(FormatOptionalTimedate, DecodedHexOrAbsent) {
  EXPECT_EQ(shared::format_optional_timedate(std::nullopt), "(not in record)");
  // 2020-01-01 12:00:00 UTC: 4,320,000 hundredths on Julian day 2,458,850.
  const std::array<std::uint8_t, 8> noon = {0x00, 0xEB, 0x41, 0x00, 0xE2, 0x84, 0x25, 0x00};
  EXPECT_EQ(shared::format_optional_timedate(noon), "2020-01-01T12:00:00.00+00:00");
  const std::array<std::uint8_t, 8> too_many_ticks = {0x00, 0xD6, 0x83, 0x00, 0xE2, 0x84, 0x25, 0x00};
  EXPECT_EQ(shared::format_optional_timedate(too_many_ticks), "00D68300E2842500");
  const std::array<std::uint8_t, 8> day_alone = {0xFF, 0xFF, 0xFF, 0xFF, 0xE2, 0x84, 0x25, 0x00};
  EXPECT_EQ(shared::format_optional_timedate(day_alone), "2020-01-01");
}
