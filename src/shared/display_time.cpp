#include "shared/display_time.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <optional>

namespace shared {
namespace {

struct StoredTime {
  std::int64_t unix_seconds = 0;
  int hundredths = 0;
};

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DDTHH:MM:SS.hh+HH:MM" exactly, naming a real calendar day and time of day.
std::optional<StoredTime> parse_stored_time(std::string_view text) {
  if (text.size() != kStoredTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || (text[22] != '+' && text[22] != '-') || text[25] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  const auto hundredths = digits(text, 20, 2), offset_hours = digits(text, 23, 2), offset_minutes = digits(text, 26, 2);
  if (!year || !month || !day || !hour || !minute || !second || !hundredths || !offset_hours || !offset_minutes) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59 || *offset_minutes > 59) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t offset = (text[22] == '-' ? -1 : 1) * (std::int64_t{*offset_hours} * 60 + *offset_minutes);
  return StoredTime{days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset * 60, *hundredths};
}

// Days since the epoch and the second of that day of a local time in seconds.
std::chrono::year_month_day local_date(std::int64_t local_seconds, std::int64_t& second_of_day) {
  const std::int64_t days = local_seconds >= 0 ? local_seconds / 86'400 : (local_seconds - 86'399) / 86'400;
  second_of_day = local_seconds - days * 86'400;
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days)));
}

}  // namespace

struct DisplayZone::Rules {
  std::unique_ptr<icu::TimeZone> zone;
};

DisplayZone::DisplayZone() = default;

DisplayZone DisplayZone::named(std::string_view id) {
  std::unique_ptr<icu::TimeZone> zone(id.empty() ? icu::TimeZone::detectHostTimeZone()
                                                 : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                                       icu::StringPiece(id.data(), static_cast<std::int32_t>(id.size())))));
  DisplayZone display;
  // ICU answers a name it does not know with its "Etc/Unknown" zone.
  if (zone == nullptr || *zone == icu::TimeZone::getUnknown()) return display;
  icu::UnicodeString name;
  zone->getID(name);
  display.name_.clear();
  name.toUTF8String(display.name_);
  display.rules_ = std::make_shared<const Rules>(Rules{std::move(zone)});
  return display;
}

std::int32_t DisplayZone::offset_minutes(std::int64_t unix_seconds) const {
  if (!rules_) return 0;
  std::int32_t raw = 0, daylight = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->zone->getOffset(static_cast<UDate>(unix_seconds) * 1000.0, false, raw, daylight, status);
  if (U_FAILURE(status)) return 0;
  return (raw + daylight) / 60'000;
}

std::string DisplayZone::convert(std::string_view stored_time) const {
  const std::optional<StoredTime> stored = parse_stored_time(stored_time);
  if (!stored) return std::string(stored_time);
  const std::int32_t offset = offset_minutes(stored->unix_seconds);
  std::int64_t second_of_day = 0;
  const std::chrono::year_month_day date = local_date(stored->unix_seconds + std::int64_t{offset} * 60, second_of_day);
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:02}{}{:02}:{:02}"), static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60, stored->hundredths, offset < 0 ? "-" : "+",
                     magnitude / 60, magnitude % 60);
}

std::string DisplayZone::convert_all(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at >= kStoredTimeLength && text[at + 10] == 'T') {
      const std::string_view candidate = text.substr(at, kStoredTimeLength);
      if (parse_stored_time(candidate)) {
        out += convert(candidate);
        at += kStoredTimeLength;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

std::string DisplayZone::date(std::int64_t unix_seconds) const {
  std::int64_t second_of_day = 0;
  const std::chrono::year_month_day date =
      local_date(unix_seconds + std::int64_t{offset_minutes(unix_seconds)} * 60, second_of_day);
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace shared
