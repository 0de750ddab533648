#include "shared/utc_time.hpp"

#include <array>
#include <cstdio>

namespace shared {
namespace {

struct Civil {
  long long year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

constexpr std::int64_t max_calendar_day = 11'000'000;  // about years -28,000 to 32,000: inside std::chrono::year

bool to_civil(std::int64_t seconds, long long nanos, Civil& out) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  if (days > max_calendar_day || days < -max_calendar_day) return false;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  if (!ymd.ok()) return false;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(rem / 3600);
  out.minute = static_cast<unsigned>((rem % 3600) / 60);
  out.second = static_cast<unsigned>(rem % 60);
  out.nanos = nanos;
  return true;
}

Civil civil_of(SystemTime when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  Civil c{};
  to_civil(secs, frac, c);  // a system_clock time always lies inside the calendar
  return c;
}

std::string date_time(const Civil& c, char date_sep, char time_sep, char t) {
  std::array<char, 64> buf{};
  if (date_sep == 0) {
    std::snprintf(buf.data(), buf.size(), "%04lld%02u%02u%c%02u%02u%02u", c.year, c.month, c.day, t, c.hour,
                  c.minute, c.second);
  } else {
    std::snprintf(buf.data(), buf.size(), "%04lld%c%02u%c%02u%c%02u%c%02u%c%02u", c.year, date_sep, c.month,
                  date_sep, c.day, t, c.hour, time_sep, c.minute, time_sep, c.second);
  }
  return buf.data();
}

}  // namespace

std::string format_utc_millis(SystemTime when) {
  const Civil c = civil_of(when);
  std::array<char, 24> ms{};
  std::snprintf(ms.data(), ms.size(), ".%03lld", c.nanos / 1'000'000);
  return date_time(c, '-', ':', 'T') + ms.data() + "Z";
}

std::string format_utc_now() { return format_utc_millis(std::chrono::system_clock::now()); }

std::string format_utc_date(std::int64_t unix_seconds) {
  Civil c{};
  if (!to_civil(unix_seconds, 0, c)) return "?";
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%04lld-%02u-%02u", c.year, c.month, c.day);
  return buf.data();
}

std::string format_rfc3339_utc(SystemTime when) {
  const Civil c = civil_of(when);
  std::string out = date_time(c, '-', ':', 'T');
  if (c.nanos != 0) {
    std::array<char, 24> buf{};
    if (c.nanos % 1'000'000 == 0) {
      std::snprintf(buf.data(), buf.size(), ".%03lld", c.nanos / 1'000'000);
    } else if (c.nanos % 1'000 == 0) {
      std::snprintf(buf.data(), buf.size(), ".%06lld", c.nanos / 1'000);
    } else {
      std::snprintf(buf.data(), buf.size(), ".%09lld", c.nanos);
    }
    out += buf.data();
  }
  return out + "+00:00";
}

std::string format_utc_stamp(SystemTime when) { return date_time(civil_of(when), 0, 0, 'T') + "Z"; }

}  // namespace shared
