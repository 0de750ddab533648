#include "shared/display_time.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Each stored time shown in a chosen zone: the same instant, that zone's offset at that instant
// (daylight saving on both sides of the equator, half-hour zones, the hour skipped in spring), the
// hundredths kept; texts that are no instant stay as they are.
TEST(DisplayZone, StoredTimesAreShownAsTheSameInstantInTheChosenZone) {
  struct Case {
    const char* zone;
    const char* stored;
    const char* shown;
  };
  const Case cases[] = {
      {"Asia/Tokyo", "2019-03-05T10:00:00.00-05:00", "2019-03-06T00:00:00.00+09:00"},
      {"Asia/Tokyo", "1996-12-31T23:59:59.99+00:00", "1997-01-01T08:59:59.99+09:00"},
      {"Europe/Paris", "2021-01-15T12:00:00.00+00:00", "2021-01-15T13:00:00.00+01:00"},
      {"Europe/Paris", "2021-07-15T12:00:00.00+00:00", "2021-07-15T14:00:00.00+02:00"},
      {"Australia/Sydney", "2021-01-15T00:00:00.00+00:00", "2021-01-15T11:00:00.00+11:00"},
      {"Australia/Sydney", "2021-07-15T00:00:00.00+00:00", "2021-07-15T10:00:00.00+10:00"},
      {"Asia/Kolkata", "2020-02-29T20:00:00.50+00:00", "2020-03-01T01:30:00.50+05:30"},
      {"America/New_York", "2021-03-14T06:59:59.00+00:00", "2021-03-14T01:59:59.00-05:00"},
      {"America/New_York", "2021-03-14T07:00:00.00+00:00", "2021-03-14T03:00:00.00-04:00"},
      {"America/Los_Angeles", "2007-06-01T08:15:00.00+01:45", "2007-05-31T23:30:00.00-07:00"},
      {"UTC", "2019-03-05T10:00:00.00-05:00", "2019-03-05T15:00:00.00+00:00"},
      {"No/Such_Zone", "2019-03-05T10:00:00.00-05:00", "2019-03-05T15:00:00.00+00:00"},
      // No instant: left as written.
      {"Asia/Tokyo", "(not in record)", "(not in record)"},
      {"Asia/Tokyo", "1993-03-18", "1993-03-18"},
      {"Asia/Tokyo", "13:17:33.52", "13:17:33.52"},
      {"Asia/Tokyo", "0123456789ABCDEF", "0123456789ABCDEF"},
      {"Asia/Tokyo", "2019-02-30T10:00:00.00-05:00", "2019-02-30T10:00:00.00-05:00"},
      {"Asia/Tokyo", "2019-03-05T24:00:00.00-05:00", "2019-03-05T24:00:00.00-05:00"},
      {"Asia/Tokyo", "2019-03-05T10:00:00.00-05:00 ", "2019-03-05T10:00:00.00-05:00 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shared::DisplayZone::named(c.zone).convert(c.stored), c.shown) << c.zone << " " << c.stored;
  }
  EXPECT_EQ(shared::DisplayZone().convert("2019-03-05T10:00:00.00-05:00"), "2019-03-05T15:00:00.00+00:00");
  EXPECT_EQ(shared::DisplayZone::named("No/Such_Zone").name(), "UTC");
  EXPECT_EQ(shared::DisplayZone::named("Asia/Tokyo").name(), "Asia/Tokyo");
}

// A value made of times (a list, a range) has each of them converted and the rest kept.
TEST(DisplayZone, EveryTimeInsideAValueIsConverted) {
  const shared::DisplayZone tokyo = shared::DisplayZone::named("Asia/Tokyo");
  EXPECT_EQ(tokyo.convert_all("2019-03-05T10:00:00.00-05:00; 2019-07-05T10:00:00.00-04:00"),
            "2019-03-06T00:00:00.00+09:00; 2019-07-05T23:00:00.00+09:00");
  EXPECT_EQ(tokyo.convert_all("2019-03-05T10:00:00.00-05:00 - 2019-03-05T11:00:00.00-05:00, 1993-03-18"),
            "2019-03-06T00:00:00.00+09:00 - 2019-03-06T01:00:00.00+09:00, 1993-03-18");
  EXPECT_EQ(tokyo.convert_all("x2019-03-05T10:00:00.00-05:00"), "x2019-03-06T00:00:00.00+09:00");
  EXPECT_EQ(tokyo.convert_all("2019-03-05T10:00:00.00-05:0"), "2019-03-05T10:00:00.00-05:0");
  EXPECT_EQ(tokyo.convert_all(""), "");
}

// Calendar dates of instants in the zone: the day can differ from the day in UTC.
TEST(DisplayZone, DatesFollowTheZone) {
  constexpr std::int64_t late_evening_utc = 1'551'826'800;  // 2019-03-05T23:00:00Z
  EXPECT_EQ(shared::DisplayZone().date(late_evening_utc), "2019-03-05");
  EXPECT_EQ(shared::DisplayZone::named("Asia/Tokyo").date(late_evening_utc), "2019-03-06");
  EXPECT_EQ(shared::DisplayZone::named("America/Los_Angeles").date(late_evening_utc - 20 * 3600), "2019-03-04");
}

// The empty choice is the machine's own zone: its offsets agree with the C library's local time.
TEST(DisplayZone, SystemLocalIsTheMachinesZone) {
  const shared::DisplayZone local = shared::DisplayZone::named("");
  for (const std::time_t instant : {std::time_t{0}, std::time_t{1'000'000'000}, std::time_t{1'625'140'800},
                                    std::time_t{1'640'995'200}}) {
    std::tm parts{};
    ASSERT_NE(::localtime_r(&instant, &parts), nullptr);
    EXPECT_EQ(local.offset_minutes(instant) * 60, parts.tm_gmtoff) << instant;
  }
}

}  // namespace
