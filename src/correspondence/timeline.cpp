/*
 * Dates the notes of a database, groups them into histogram bins and exports the result as CSV.
 * start_timeline_if_needed takes rows from the cache or starts a walk on a detached thread;
 * run_timeline_worker sends progress and then one final message, which apply_timeline_event turns
 * into panel state. The state keeps the dated rows, so a change of bin size or clock only regroups
 * them. Rows stay in note-list order from the walk through the cache and back, and the payload
 * reader enforces that order.
 */
#include "correspondence/timeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "correspondence/note_walk.hpp"
#include "nsf/debug.hpp"
#include "nsf/item.hpp"
#include "platform/thread_start.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace correspondence {
namespace {

// Both ends of the accepted day range are inclusive. Days from here up to 2,440,587 pass this
// range but are refused later, because they lie before 1970.
constexpr std::uint32_t kFirstJulianDay = 2'400'000;
constexpr std::uint32_t kLastJulianDay = 2'550'000;
// Ticks are hundredths of a second, 24 * 3600 * 100 in a day, so valid values end at 8,639,999.
constexpr std::uint32_t kTicksPerDay = 8'640'000;
constexpr std::int64_t kUnixEpochJulianDay = 2'440'588;
constexpr std::int64_t kEndOfYear9999 = 253'402'300'800;  // 10000-01-01T00:00:00Z
// Fourteen hours. Decoding clamps to this limit, while the payload reader refuses anything beyond
// it, so decoded rows pass when read back.
constexpr std::int16_t kMaxOffsetMinutes = 840;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Reads a little-endian value without a bounds check; the caller must make sure that four bytes
// follow `at`.
std::uint32_t u32_le(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Item-name ids whose name is PostedDate or DeliveredDate, in any case.
std::vector<bool> posted_date_name_ids(std::span<const std::string> item_names) {
  // One flag per name id, worked out once per walk, so checking an item is an index lookup and not
  // a string comparison.
  std::vector<bool> ids(item_names.size(), false);
  for (std::size_t i = 0; i < item_names.size(); ++i) {
    const std::string lower = shared::ascii_lower(item_names[i]);
    ids[i] = lower == "posteddate" || lower == "delivereddate";
  }
  return ids;
}

}  // namespace

// These words form part of the cache key, as in src=Posted, so changing one leaves entries stored
// under the old key unfound.
std::string_view date_basis_short_text(DateBasis basis) {
  switch (basis) {
    case DateBasis::Modified: return "Modified";
    case DateBasis::Created: return "Created";
    case DateBasis::Posted: return "Posted";
  }
  return "Modified";
}

std::string_view date_basis_label(DateBasis basis) {
  return basis == DateBasis::Posted ? "Posted / Delivered" : date_basis_short_text(basis);
}

// Returns the UTC second and, separately, the recorded zone offset; the offset never shifts the
// second. Short input, a day outside the range, an impossible tick count or a time before 1970
// gives nothing.
std::optional<TimelineStamp> decode_timeline_timedate(std::span<const std::uint8_t> eight) {
  if (eight.size() < 8) return std::nullopt;
  const std::uint32_t ticks = u32_le(eight, 0);
  const std::uint32_t date_word = u32_le(eight, 4);
  // The top byte holds the zone bits, so they must be masked off before the day is compared.
  const std::uint32_t julian_day = date_word & 0x00FF'FFFF;
  if (julian_day < kFirstJulianDay || julian_day > kLastJulianDay || ticks >= kTicksPerDay) return std::nullopt;
  const std::int64_t unix_seconds =
      (static_cast<std::int64_t>(julian_day) - kUnixEpochJulianDay) * kSecondsPerDay + ticks / 100;
  // Julian day 2,440,587 passes the day check but gives at most -1 second, and is refused here.
  if (unix_seconds < 0 || unix_seconds >= kEndOfYear9999) return std::nullopt;
  const int hours = static_cast<int>((date_word >> 24) & 0x0F);
  const int quarters = static_cast<int>((date_word >> 28) & 0x03);
  // Hours 5 and quarters 2 make 330 minutes, which become -330 unless bit 30 is set.
  int minutes = hours * 60 + quarters * 15;
  if ((date_word & 0x4000'0000) == 0) minutes = -minutes;
  // The bit fields can hold up to 15 hours 45 minutes, or 945 minutes, which is cut to 840.
  minutes = std::clamp(minutes, -static_cast<int>(kMaxOffsetMinutes), static_cast<int>(kMaxOffsetMinutes));
  return TimelineStamp{unix_seconds, static_cast<std::int16_t>(minutes)};
}

namespace {

// `table` is the walk's one item table, refilled for every note.
std::optional<TimelineStamp> posted_stamp(const nsf::Database& db, const nsf::NoteHeader& note,
                                          const std::vector<bool>& date_names, nsf::ItemTable& table) {
  // Refills the caller's table, so one table serves the whole walk.
  nsf::read_item_table(db, note, table);
  for (const nsf::Item& item : table.items) {
    // An item may carry an id beyond the name table; the size check must come before the lookup.
    if (item.name_id >= date_names.size() || !date_names[item.name_id]) continue;
    const nsf::Bytes value = date_item_bytes(item);
    if (value.size() < 8) continue;
    // A date item that is too short or does not decode does not end the search, so a later item
    // can still date the note.
    if (auto stamp = decode_timeline_timedate(value.first(8))) return stamp;
  }
  return std::nullopt;
}

}  // namespace

// Returns the number of list positions passed, or 0 after a failure. The last message is one Done
// or one Failed; when the receiver has gone away the walk ends without either.
std::uint64_t run_timeline_worker(const shared::Sender<TimelineEvent>& sender, std::span<const std::uint8_t> evidence,
                                  std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel,
                                  std::span<const std::string> item_names, bool documents_only, DateBasis basis) {
  // Everything runs inside the try so that an exception is reported as a message and does not
  // leave the worker's thread.
  try {
    nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
    if (!db) {
      sender.send(TimelineFailed{"reopen NSF: " + nsf::debug_text(db.error())});
      return 0;
    }
    // The other bases never look at the item names, so they get an empty list.
    const std::vector<bool> date_names =
        basis == DateBasis::Posted ? posted_date_name_ids(item_names) : std::vector<bool>();
    TimelineDone done;
    nsf::ItemTable table;
    const auto read = [&](std::uint64_t index, const nsf::NoteHeader& note) {
      std::optional<TimelineStamp> stamp;
      switch (basis) {
        case DateBasis::Modified: stamp = decode_timeline_timedate(note.modified); break;
        case DateBasis::Created:
          if (note.created) stamp = decode_timeline_timedate(*note.created);
          break;
        case DateBasis::Posted: stamp = posted_stamp(*db, note, date_names, table); break;
      }
      if (stamp) {
        // The index is the position in the note list. It rises from row to row, which
        // read_timeline_payload later demands.
        done.rows.push_back({index, stamp->unix_seconds, stamp->offset_minutes});
      } else {
        ++done.undated;
      }
    };
    const auto progress = [&](std::uint64_t walked, std::uint64_t total) {
      // A failed send makes this return false, which is how the walk learns that nobody is
      // listening.
      return sender.send(TimelineProgress{walked, total});
    };
    // done.walked is counted by the walk itself. Abandoned means the receiver is gone, so no final
    // message is tried; a cancelled walk ends as Finished and goes on to send what it has.
    if (walk_note_list(notes, cancel, documents_only, done.walked, read, progress) == WalkEnd::Abandoned) {
      return done.walked;
    }
    // Copied out first, because `done` is moved from in the next statement.
    const std::uint64_t walked = done.walked;
    sender.send(std::move(done));
    return walked;
  } catch (const std::exception& e) {
    sender.send(TimelineFailed{std::string("timeline walk: ") + e.what()});
  }
  return 0;
}

std::string timeline_cache_key(DateBasis basis, bool documents_only) {
  return fmt::format("src={},docs={}", date_basis_short_text(basis), documents_only ? 1 : 0);
}

// The inverse is read_timeline_payload, which expects these three keys and no others.
shared::Json timeline_records(std::span<const DatedNote> rows) {
  shared::Json points = shared::Json::array();
  for (const DatedNote& row : rows) {
    shared::Json point;
    point["note_index"] = row.note_index;
    point["unix_seconds"] = row.unix_seconds;
    point["origin_offset_minutes"] = row.origin_offset_minutes;
    points.push_back(std::move(point));
  }
  return points;
}

// Checks stored points against the rules a walk obeys and refuses the whole payload at the first
// breach, so a partly usable entry never yields a partial timeline. `note_count` is the size of
// the note list now open.
base::Result<TimelinePayload> read_timeline_payload(const shared::Json& payload, std::uint64_t note_count) {
  if (!payload.is_array() || payload.size() != 2 || !payload[0].is_array()) {
    return base::fail("timeline payload is not [points, undated]");
  }
  TimelinePayload out;
  if (!read_unsigned(payload[1], out.undated)) return base::fail("timeline payload: undated is not a count");
  // Indices must rise and stay below note_count, so no more rows than that can be accepted; the
  // minimum keeps an oversized array from forcing a large reservation.
  out.rows.reserve(std::min<std::size_t>(payload[0].size(), note_count));
  for (const shared::Json& point : payload[0]) {
    // Exactly three keys, together with the three contains checks below, leaves no room for an
    // unknown key.
    if (!point.is_object() || point.size() != 3) return base::fail("timeline payload: a point is not an object of 3 keys");
    DatedNote row;
    std::int64_t offset = 0;
    if (!point.contains("note_index") || !read_unsigned(point["note_index"], row.note_index) ||
        !point.contains("unix_seconds") || !read_signed(point["unix_seconds"], row.unix_seconds) ||
        !point.contains("origin_offset_minutes") || !read_signed(point["origin_offset_minutes"], offset)) {
      return base::fail("timeline payload: a point lacks a key or holds a wrong value");
    }
    if (row.note_index >= note_count) return base::fail("timeline payload: a point lies outside the note list");
    // Refusing equal indices too means that no note can be counted twice.
    if (!out.rows.empty() && row.note_index <= out.rows.back().note_index) {
      return base::fail("timeline payload: points out of walk order");
    }
    if (row.unix_seconds < 0 || row.unix_seconds >= kEndOfYear9999 || offset < -kMaxOffsetMinutes ||
        offset > kMaxOffsetMinutes) {
      return base::fail("timeline payload: a point lies outside the range a walk gives");
    }
    // The check above bounds the value to 840 either way, so it fits in 16 bits.
    row.origin_offset_minutes = static_cast<std::int16_t>(offset);
    out.rows.push_back(row);
  }
  return out;
}

std::string_view bin_size_label(BinSize size) {
  switch (size) {
    case BinSize::Day: return "Day";
    case BinSize::Week: return "Week";
    case BinSize::Month: return "Month";
    case BinSize::Year: return "Year";
    case BinSize::HourOfDay: return "Hour of day";
    case BinSize::DayOfWeek: return "Day of week";
  }
  // Reached only by a value outside the enumeration.
  return "Month";
}

std::string_view time_basis_label(TimeBasis basis) {
  return basis == TimeBasis::Utc ? "UTC" : "Originating (as recorded)";
}

// Also written into the CSV header between double quotes, see write_timeline_csv.
std::string_view time_basis_caveat(TimeBasis basis) {
  if (basis == TimeBasis::Utc) {
    return "Times are converted to UTC, so every note is on one clock and bars are directly comparable. They are "
           "NOT the local time anyone experienced: a note written at 22:00 local may appear in the 03:00 bar.";
  }
  return "Times are the local time recorded in each note, which is the clock of the machine that wrote it. Two notes "
         "written in different timezones are NOT directly comparable in this view: an hour-of-day bar mixes 09:00 in "
         "one zone with 09:00 in another.";
}

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Days of 0001-01-01 and 9999-12-31 counted from 1970-01-01: the calendar the bin labels can show.
constexpr std::int64_t kFirstDay = -719'162;
constexpr std::int64_t kLastDay = 2'932'896;

// Clamps instead of overflowing, which would be undefined for signed integers. A sum can overflow
// only when both operands have the same sign, so the sign of b alone tells which limit applies.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Rounds towards minus infinity, where plain division rounds towards zero. Second -1 must fall on
// day -1, not day 0: -1 / 86,400 is 0 with a remainder, so 1 is subtracted. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

year_month_day civil(std::int64_t day) { return year_month_day{sys_days{days{day}}}; }

// Monday 0 to Sunday 6; 1970-01-01 was a Thursday.
std::int64_t weekday_from_monday(std::int64_t day) { return (day + 3) - floor_div(day + 3, 7) * 7; }

// ISO 8601 week: the week belongs to the year of its Thursday.
std::pair<int, unsigned> iso_week(std::int64_t day) {
  // For Sunday 2021-01-03 the weekday is 6, so the Thursday is 2020-12-31. That is 365 days after
  // 1 January 2020, and 365 / 7 + 1 gives week 53 of 2020.
  const std::int64_t thursday = day - weekday_from_monday(day) + 3;
  const int iso_year = static_cast<int>(civil(thursday).year());
  const std::int64_t jan1 = sys_days{std::chrono::year{iso_year} / 1 / 1}.time_since_epoch().count();
  return {iso_year, static_cast<unsigned>((thursday - jan1) / 7 + 1)};
}

// A numeric key per bin whose order is the order of the bin labels compared byte by byte (every
// number in a label is zero-padded to a fixed width and years lie in 1 to 9999).
std::int64_t bin_key(BinSize size, std::int64_t day, std::int64_t second_of_day) {
  switch (size) {
    case BinSize::Day: return day;
    case BinSize::Week: {
      const auto [iso_year, week] = iso_week(day);
      // The factor 100 leaves two digits for the week, so week 53 of 2020 becomes 202053 and sorts
      // just before 202101.
      return static_cast<std::int64_t>(iso_year) * 100 + week;
    }
    case BinSize::Month: {
      const year_month_day ymd = civil(day);
      return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 100 + static_cast<unsigned>(ymd.month());
    }
    case BinSize::Year: return static_cast<int>(civil(day).year());
    case BinSize::HourOfDay: return second_of_day / 3600;
    case BinSize::DayOfWeek: return weekday_from_monday(day);
  }
  return 0;
}

// Undoes bin_key, so `key` must come from it with the same size. For DayOfWeek the key indexes the
// table unchecked and must lie in 0 to 6.
std::string bin_label(BinSize size, std::int64_t key) {
  static constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  switch (size) {
    case BinSize::Day: {
      const year_month_day ymd = civil(key);
      return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                         static_cast<unsigned>(ymd.day()));
    }
    case BinSize::Week: return fmt::format("{:04}-W{:02}", key / 100, key % 100);
    case BinSize::Month: return fmt::format("{:04}-{:02}", key / 100, key % 100);
    case BinSize::Year: return fmt::format("{:04}", key);
    case BinSize::HourOfDay: return fmt::format("{:02}:00", key);
    case BinSize::DayOfWeek: return std::string(kWeekdays[key]);
  }
  return {};
}

// Leaves the flags untouched for fewer than 30 notes or 3 bins. Periods without notes have no bin,
// so mean and deviation cover only the bins that exist.
void mark_bursts(std::vector<HistogramBin>& bins, std::uint64_t total) {
  if (total < 30 || bins.size() < 3) return;
  const double n = static_cast<double>(bins.size());
  const double mean = static_cast<double>(total) / n;
  double sum_sq = 0;
  for (const HistogramBin& bin : bins) {
    const double d = static_cast<double>(bin.notes.size()) - mean;
    sum_sq += d * d;
  }
  // Divides by the number of bins, not one less, which makes this the population variance.
  const double variance = sum_sq / n;
  if (variance == 0) return;
  // Nine bins of 3 and one of 33 have mean 6 and variance 81, so the threshold is 6 + 2 * 9 = 24
  // and only the 33 is marked. A count equal to the threshold is not.
  const double threshold = mean + 2 * std::sqrt(variance);
  for (HistogramBin& bin : bins) bin.above_2_sd = static_cast<double>(bin.notes.size()) > threshold;
}

}  // namespace

// Works in three passes: a numeric key per point, the sorted list of distinct keys, then the note
// indices dealt out to the bins. Only bins with at least one note exist, and notes within a bin
// keep their input order.
TimelineHistogram build_timeline_histogram(std::span<const DatedNote> points, BinSize size, TimeBasis basis) {
  TimelineHistogram histogram;
  // Each point's bin key, or none when its local date lies outside the calendar the labels show.
  constexpr std::int64_t kDropped = std::numeric_limits<std::int64_t>::min();
  // The marker cannot clash with a real key, because the calendar bounds keep those far smaller in
  // size.
  std::vector<std::int64_t> keys(points.size(), kDropped);
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max(), highest = kDropped;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DatedNote& point = points[i];
    // An offset of -300 minutes moves the point 18,000 seconds back; under UTC nothing is moved.
    const std::int64_t offset = basis == TimeBasis::Originating ? std::int64_t{point.origin_offset_minutes} * 60 : 0;
    const std::int64_t local = saturating_add(point.unix_seconds, offset);
    const std::int64_t day = floor_div(local, kSecondsPerDay);
    // A saturated sum also ends here, since its day lies far outside the calendar. The point then
    // counts in neither the total nor the range.
    if (day < kFirstDay || day > kLastDay) continue;
    // Because the day was rounded down, the remainder is 0 to 86,399 even before 1970: -18,000
    // lies on day -1 at second 68,400, which is 19:00.
    keys[i] = bin_key(size, day, local - day * kSecondsPerDay);
    lowest = std::min(lowest, keys[i]);
    highest = std::max(highest, keys[i]);
    // A total of zero marks the first kept point. The range uses the UTC second, not the shifted
    // one, whichever clock the bins follow.
    if (histogram.total == 0) {
      histogram.first_unix = histogram.last_unix = point.unix_seconds;
    } else {
      histogram.first_unix = std::min(histogram.first_unix, point.unix_seconds);
      histogram.last_unix = std::max(histogram.last_unix, point.unix_seconds);
    }
    ++histogram.total;
  }
  // Must come before the range is computed: with no kept point `lowest` and `highest` still hold
  // the opposite limits, and their difference would overflow.
  if (histogram.total == 0) return histogram;

  // The bins in key order with their counts, and each point's bin. Keys are small integers, so a
  // table over their range serves unless the points are few and far apart.
  std::vector<std::int64_t> bin_keys;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> bin_of_point(points.size(), 0);
  const auto range = static_cast<std::uint64_t>(highest - lowest) + 1;
  // The table is used when it has at most 65,536 slots or four per point, so its size stays in
  // proportion to the input.
  if (range <= std::max<std::uint64_t>(4 * points.size(), 65'536)) {
    std::vector<std::uint32_t> slot(range, 0);  // a count per key, then its bin's number plus one
    for (const std::int64_t key : keys) {
      if (key != kDropped) ++slot[static_cast<std::size_t>(key - lowest)];
    }
    // Going through the slots in ascending order yields sorted keys without a sort. Keys 5, 7, 5
    // give slots 2, 0, 1, then bin keys 5 and 7 with counts 2 and 1.
    for (std::size_t k = 0; k < range; ++k) {
      if (slot[k] == 0) continue;
      bin_keys.push_back(lowest + static_cast<std::int64_t>(k));
      counts.push_back(slot[k]);
      // The count was saved just above, so the slot can now hold the bin number plus one; for the
      // keys 5, 7, 5 the slots become 1, 0, 2, and the later lookup subtracts the one again.
      slot[k] = static_cast<std::uint32_t>(bin_keys.size());
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != kDropped) bin_of_point[i] = slot[static_cast<std::size_t>(keys[i] - lowest)] - 1;
    }
  } else {
    for (const std::int64_t key : keys) {
      if (key != kDropped) bin_keys.push_back(key);
    }
    // Sorting and removing duplicates gives the same ascending bin list as the table, so both
    // branches lead to equal results.
    std::sort(bin_keys.begin(), bin_keys.end());
    bin_keys.erase(std::unique(bin_keys.begin(), bin_keys.end()), bin_keys.end());
    counts.assign(bin_keys.size(), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kDropped) continue;
      // Every kept key is in the list, so the lower bound is an exact match.
      bin_of_point[i] = static_cast<std::uint32_t>(std::lower_bound(bin_keys.begin(), bin_keys.end(), keys[i]) -
                                                   bin_keys.begin());
      ++counts[bin_of_point[i]];
    }
  }

  histogram.bins.resize(bin_keys.size());
  for (std::size_t b = 0; b < bin_keys.size(); ++b) {
    histogram.bins[b].label = bin_label(size, bin_keys[b]);
    // The counts are exact, so filling the bins below causes no regrowth.
    histogram.bins[b].notes.reserve(counts[b]);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != kDropped) histogram.bins[bin_of_point[i]].notes.push_back(points[i].note_index);
  }
  // Must follow the filling, as the marks are computed from the size of each bin's note list.
  mark_bursts(histogram.bins, histogram.total);
  return histogram;
}

std::uint64_t histogram_axis_top(std::uint64_t largest_count) {
  const std::uint64_t w = largest_count == 0 ? 1 : largest_count;
  // Small counts are their own top, with 1 in place of 0 so that the axis never has zero height.
  if (largest_count <= 5) return w;
  std::uint64_t f = 1;
  while (w > 10 * f) f *= 10;
  // f is now the smallest power of ten with w at most 10 * f. For 37 that is 10: 20 is too low, so
  // the top is 50.
  if (w <= 2 * f) return 2 * f;
  if (w <= 5 * f) return 5 * f;
  return 10 * f;
}

// The lower limit of 1 matters for tops below 4, where the quarter would round down to a step of
// 0.
std::uint64_t histogram_tick_step(std::uint64_t top) { return std::max<std::uint64_t>(top / 4, 1); }

std::string histogram_tick_label(std::uint64_t value) {
  if (value < 1000) return std::to_string(value);
  const bool millions = value >= 1'000'000;
  const std::uint64_t unit = millions ? 1'000'000 : 1'000;
  const char suffix = millions ? 'M' : 'K';
  if (value < 10 * unit) {
    // One decimal, the last digit rounded half to even.
    const std::uint64_t tenth = unit / 10;
    std::uint64_t tenths = value / tenth;
    // For 1350 there are 13 tenths and a rest of 50, an exact tie; 13 is odd, so the label becomes
    // 1.4K.
    const std::uint64_t rest = value % tenth;
    if (rest * 2 > tenth || (rest * 2 == tenth && tenths % 2 == 1)) ++tenths;
    return fmt::format("{}.{}{}", tenths / 10, tenths % 10, suffix);
  }
  // Adding half a unit before dividing rounds halves up, so 12,500 becomes 13K.
  return fmt::format("{}{}", (value + unit / 2) / unit, suffix);
}

std::string write_timeline_csv(const TimelineHistogram& histogram, DateBasis basis, BinSize size,
                               std::uint64_t undated, TimeBasis clock) {
  std::string caveat(time_basis_caveat(clock));
  // The caveat is written between double quotes without escaping, so a double quote inside it
  // would end the field early.
  std::replace(caveat.begin(), caveat.end(), '"', '\'');
  std::string out;
  out += fmt::format("# timestamp_source,{}\n", date_basis_label(basis));
  out += fmt::format("# bin,{}\n", bin_size_label(size));
  out += fmt::format("# display_timezone,{}\n", clock == TimeBasis::Utc ? "UTC" : "originating");
  out += fmt::format("# timezone_caveat,\"{}\"\n", caveat);
  out += fmt::format("# dated_notes,{}\n", histogram.total);
  out += fmt::format("# undated_notes_not_charted,{}\n", undated);
  // These dates are in UTC even when the bins follow the originating clock, so they can differ by
  // a day from the first or last bin label.
  out += fmt::format("# range_start,{}\n", shared::format_utc_date(histogram.first_unix));
  out += fmt::format("# range_end,{}\n", shared::format_utc_date(histogram.last_unix));
  out += "bin,count,above_2_sd\n";
  for (const HistogramBin& bin : histogram.bins) {
    std::string label = bin.label;
    // A label is quoted only when it holds a comma or a double quote, and inner quotes are
    // doubled.
    if (label.find_first_of(",\"") != std::string::npos) {
      std::string quoted = "\"";
      for (const char c : label) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      label = quoted + '"';
    }
    out += fmt::format("{},{},{}\n", label, bin.notes.size(), bin.above_2_sd ? "true" : "false");
  }
  return out;
}

}  // namespace correspondence

// ---- The panel's state ----

namespace correspondence {

namespace {

// Nothing shown: the state waits for the result of `request`.
void clear_timeline_result(TimelineState& state, const WalkSource& source, const TimelineRequest& request) {
  // Bin size, clock and receiver are left alone, as they do not belong to one result.
  state.error.reset();
  state.histogram.reset();
  state.rows.clear();
  state.cache_captured_utc.reset();
  state.undated = 0;
  state.notes_done = 0;
  state.notes_total = source.notes->size();
  // Recorded before any result exists, so repeated calls of start_timeline_if_needed do not start
  // the same request again, even when it fails.
  state.shown = request;
}

}  // namespace

// Can be called repeatedly: it does nothing while a receiver is held or when the current request
// is already shown. A new basis or filter chosen during a walk therefore waits until the receiver
// is gone.
WalkStart start_timeline_if_needed(TimelineState& state, const WalkSource& source) {
  const TimelineRequest request{state.date_basis, state.docs_only};
  if (state.receiver || state.shown == request) return WalkStart::NotNeeded;
  if (!source.evidence) {
    state.error = "No file loaded.";
    // `shown` is not set on this path, so a later call with a file loaded still starts the
    // request.
    return WalkStart::NoFile;
  }
  clear_timeline_result(state, source, request);

  std::optional<TimelinePayload> cached;
  const auto envelope = read_usable_cache_entry(
      state.evidence_sha256, "timeline", timeline_cache_key(request.basis, request.docs_only),
      [&](const shared::Envelope& e) {
        // The payload is checked against the current note list, and the parsed rows are kept
        // outside the callback to avoid parsing twice.
        auto payload = read_timeline_payload(e.payload, source.notes->size());
        if (payload.ok()) cached = std::move(*payload);
        return payload.ok();
      });
  if (envelope && cached) {
    state.rows = std::move(cached->rows);
    state.undated = cached->undated;
    // Makes the cached result count as complete, since notes_total was set to the same size.
    state.notes_done = source.notes->size();
    state.histogram = build_timeline_histogram(state.rows, state.bin_size, state.time_basis);
    state.cache_captured_utc = envelope->captured_utc;
    return WalkStart::CacheLoaded;
  }

  start_timeline_walk(state, source);
  return WalkStart::WalkStarted;
}

// Clears the old result itself, so it can also be called directly, without the cache lookup.
void start_timeline_walk(TimelineState& state, const WalkSource& source) {
  const TimelineRequest request{state.date_basis, state.docs_only};
  clear_timeline_result(state, source, request);
  // The state keeps the job while the sender and the cancel flag go to the thread.
  auto [job, ends] = shared::make_worker_job<TimelineEvent>();
  // The source and request are captured by copy, because the thread goes on after this function
  // has returned.
  if (auto started = platform::start_detached_thread([ends = std::move(ends), source, request] {
        run_timeline_worker(ends.sender, source.evidence_bytes(), *source.notes, *ends.cancel, *source.item_names,
                            request.docs_only, request.basis);
      });
      !started.ok()) {
    // `shown` stays set, so the failed start is not repeated on the next call; rescan_timeline
    // clears it.
    state.error = "could not start the timeline walk: " + started.error();
    return;
  }
  // Stored only once the thread runs, as a held receiver is what marks a walk in progress.
  state.receiver.emplace(std::move(job));
}

void rescan_timeline(TimelineState& state) {
  if (state.evidence_sha256) shared::discard_scan_cache(*state.evidence_sha256);
  // Forgetting the request is what makes the next start_timeline_if_needed begin again; the old
  // histogram stays until then.
  state.shown.reset();
  state.cache_captured_utc.reset();
}

void rebin_timeline(TimelineState& state) {
  // Uses the kept rows, so changing bin size or clock costs no walk. Without a result there is
  // nothing to regroup.
  if (state.histogram) state.histogram = build_timeline_histogram(state.rows, state.bin_size, state.time_basis);
}

// Returns true for the last message of a walk, Done or Failed, and false for progress.
bool apply_timeline_event(TimelineState& state, TimelineEvent event) {
  if (auto* progress = std::get_if<TimelineProgress>(&event)) {
    state.notes_done = progress->walked;
    state.notes_total = progress->total;
    return false;
  }
  if (auto* failed = std::get_if<TimelineFailed>(&event)) {
    state.error = std::move(failed->text);
    return true;
  }
  auto& done = std::get<TimelineDone>(event);
  state.cache_captured_utc.reset();
  state.rows = std::move(done.rows);
  state.undated = done.undated;
  // After a cancelled walk this is less than notes_total, and the rows cover only the part that
  // was read.
  state.notes_done = done.walked;
  state.histogram = build_timeline_histogram(state.rows, state.bin_size, state.time_basis);
  return true;
}

// Ask only after the final message: a progress message can already bring notes_done up to
// notes_total before any rows have arrived.
bool timeline_walk_complete(const TimelineState& state) {
  return !state.error && state.notes_done == state.notes_total;
}

std::string timeline_custody_detail(const TimelineState& state) {
  if (state.error) return "failed: " + *state.error;
  std::string detail = fmt::format("{} dated, {} undated", state.rows.size(), state.undated);
  // A walk stopped early reads, for example, "690 dated, 10 undated - stopped after 700 of 1000
  // notes".
  if (state.notes_done < state.notes_total) {
    detail += fmt::format(" - stopped after {} of {} notes", state.notes_done, state.notes_total);
  }
  return detail;
}

// Keeps the last chart and rebuilds it only when the times, bin size or clock differ. The returned
// reference points into the state and holds only until the next rebuild.
const TimelineHistogram& carved_histogram(TimelineState& state, std::span<const CarvedTime> times) {
  auto& chart = state.carved;
  if (!chart || chart->size != state.bin_size || chart->clock != state.time_basis ||
      !std::equal(chart->times.begin(), chart->times.end(), times.begin(), times.end())) {
    std::vector<DatedNote> points;
    points.reserve(times.size());
    // The index is a position in `times`, so the note lists in these bins refer to that span and
    // not to the note list.
    for (std::size_t i = 0; i < times.size(); ++i) points.push_back({i, times[i].unix_seconds, times[i].offset_minutes});
    chart = TimelineState::CarvedChart{{times.begin(), times.end()}, state.bin_size, state.time_basis,
                                       build_timeline_histogram(points, state.bin_size, state.time_basis)};
  }
  return chart->histogram;
}

// No value means the user cancelled; otherwise the outcome says what was written or why not. All
// refusals come before the write.
std::optional<TimelineCsvOutcome> export_timeline_csv(const TimelineState& state, platform::FileDialogs& dialogs,
                                                      const std::optional<std::filesystem::path>& evidence_path,
                                                      const platform::FileBytes* evidence) {
  const std::string name = "nsf-timeline-" + shared::format_utc_stamp(std::chrono::system_clock::now()) + ".csv";
  auto chosen = dialogs.save_file({"Export timeline histogram", {{"CSV", {"csv"}}}, name});
  if (!chosen.ok()) return TimelineCsvFailed{"Could not show the save dialog: " + chosen.error()};
  if (!*chosen) return std::nullopt;
  const std::filesystem::path& path = **chosen;
  std::error_code ec;
  // Compares the files rather than the path texts, so a symbolic link to the evidence is caught.
  // With the error code passed in, a target that does not exist yet gives false and does not
  // throw.
  if (evidence_path && std::filesystem::equivalent(path, *evidence_path, ec)) {
    return TimelineCsvFailed{"refusing to write over the evidence file " + shared::path_to_utf8(path)};
  }
  if (evidence != nullptr) {
    // Refuses the export when the evidence on disk no longer matches what was loaded, since the
    // histogram would describe other content.
    if (auto unchanged = evidence->check_unchanged(); !unchanged.ok()) return TimelineCsvFailed{unchanged.error()};
  }
  // Without a histogram the file still gets its header lines, but no bins.
  const std::string text = write_timeline_csv(state.histogram.value_or(TimelineHistogram{}), state.date_basis,
                                              state.bin_size, state.undated, state.time_basis);
  const auto written = shared::replace_file_atomically(path, text);
  if (!written.ok()) return TimelineCsvFailed{written.error().message};
  return TimelineCsvWritten{path};
}

}  // namespace correspondence
