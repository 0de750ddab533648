#pragma once
// Times as the window shows them: in the zone the examiner chose, with that zone's offset at each
// instant (daylight saving included). Only what the window draws goes through here; stored values,
// exported files, reports, custody entries and log lines keep the times they are written with.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace shared {

class DisplayZone {
 public:
  DisplayZone();  // UTC
  // The IANA zone named `id` from the system's time zone data, or the machine's own zone for an
  // empty id; a name the data does not hold gives UTC.
  static DisplayZone named(std::string_view id);

  // The name of the zone resolved ("Asia/Tokyo", the machine's own zone's name, "UTC").
  std::string_view name() const { return name_; }

  // The offset from UTC in minutes, positive east of Greenwich, in effect at the instant.
  std::int32_t offset_minutes(std::int64_t unix_seconds) const;

  // A stored time as the note views write it ("2019-03-05T10:00:00.00-05:00": date, time with
  // hundredths, offset) as the same instant in this zone with its offset. Any other text (a date
  // without a time, a time without a date, hex of an undecodable value, a note) is returned as it is.
  std::string convert(std::string_view stored_time) const;

  // Every such time inside `text` converted, the rest unchanged: for values made only of times
  // (lists and ranges of times), never for text the evidence holds.
  std::string convert_all(std::string_view text) const;

  // The calendar date "%Y-%m-%d" in this zone of an instant.
  std::string date(std::int64_t unix_seconds) const;

 private:
  struct Rules;                        // the zone's rules from the time zone data
  std::shared_ptr<const Rules> rules_;  // none for UTC
  std::string name_ = "UTC";
};

// The length of a stored time text as the note views write it.
inline constexpr std::size_t kStoredTimeLength = 28;

}  // namespace shared
