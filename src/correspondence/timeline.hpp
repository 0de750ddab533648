#pragma once
// When the notes were written: the timeline walk over the note list, the histogram its points are
// binned into, the chart's axis and labels, and the CSV exhibit of a histogram.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/note.hpp"
#include "shared/channel.hpp"
#include "shared/json_file.hpp"

namespace correspondence {

// The date a timeline walk takes from each note.
enum class DateBasis : std::uint8_t { Modified = 0, Created = 1, Posted = 2 };
inline constexpr DateBasis kDateBases[] = {DateBasis::Modified, DateBasis::Created, DateBasis::Posted};

// "Modified", "Created", "Posted": the basis in cache keys.
std::string_view date_basis_short_text(DateBasis basis);
// "Modified", "Created", "Posted / Delivered": the basis as the panel, the custody log and the CSV name it.
std::string_view date_basis_label(DateBasis basis);

// One timeline point: the note's position in the note list, the instant in UTC (whole seconds,
// 1970 to 9999) and the zone offset the note recorded (minutes east of UTC, -840 to 840).
struct DatedNote {
  std::uint64_t note_index = 0;
  std::int64_t unix_seconds = 0;
  std::int16_t origin_offset_minutes = 0;
  bool operator==(const DatedNote&) const = default;
};

// An instant and zone offset decoded from an 8-byte TIMEDATE by the timeline's own rule: day and
// ticks in range, the instant from 1970-01-01 up to 9999-12-31, the offset clamped to ±14 hours.
struct TimelineStamp {
  std::int64_t unix_seconds = 0;
  std::int16_t offset_minutes = 0;
  bool operator==(const TimelineStamp&) const = default;
};
std::optional<TimelineStamp> decode_timeline_timedate(std::span<const std::uint8_t> eight);

// The worker's messages.
struct TimelineProgress {
  std::uint64_t walked = 0;
  std::uint64_t total = 0;
};
struct TimelineDone {
  std::vector<DatedNote> rows;
  std::uint64_t undated = 0;
  std::uint64_t walked = 0;
};
struct TimelineFailed {
  std::string text;
};
using TimelineEvent = std::variant<TimelineProgress, TimelineDone, TimelineFailed>;

// One walk over the note list on the date basis: every note read yields a point or counts as
// undated. Sends Progress every 500 positions and one final Done (also after the cancel flag
// stopped it), or Failed when the database cannot be reopened; nothing more once a Progress finds
// the receiver gone.
void run_timeline_worker(const shared::Sender<TimelineEvent>& sender, std::span<const std::uint8_t> evidence,
                         std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel,
                         std::span<const std::string> item_names, bool documents_only, DateBasis basis);

// The cache key of a walk: "src=Posted,docs=0".
std::string timeline_cache_key(DateBasis basis, bool documents_only);

// The cache payload: [[{"note_index":..,"unix_seconds":..,"origin_offset_minutes":..},...],undated].
shared::Json timeline_payload(std::span<const DatedNote> rows, std::uint64_t undated);
struct TimelinePayload {
  std::vector<DatedNote> rows;
  std::uint64_t undated = 0;
};
// Reads a payload back. Keys of a point may come in any order; a missing key, a value out of range,
// a note index outside the note list or points out of walk order make it unusable.
base::Result<TimelinePayload> read_timeline_payload(const shared::Json& payload, std::uint64_t note_count);

// Binning.
enum class BinSize : std::uint8_t { Day = 0, Week = 1, Month = 2, Year = 3, HourOfDay = 4, DayOfWeek = 5 };
inline constexpr BinSize kBinSizes[] = {BinSize::Day,  BinSize::Week,      BinSize::Month,
                                        BinSize::Year, BinSize::HourOfDay, BinSize::DayOfWeek};
std::string_view bin_size_label(BinSize size);  // "Day", ..., "Hour of day", "Day of week"

// The clock local dates and hours are read on: the offset each note recorded, or UTC.
enum class TimeBasis : std::uint8_t { Originating = 0, Utc = 1 };
std::string_view time_basis_label(TimeBasis basis);  // "Originating (as recorded)", "UTC"
std::string_view time_basis_caveat(TimeBasis basis);

struct HistogramBin {
  std::string label;
  std::vector<std::uint64_t> notes;  // the note_index of every point in the bin, in point order
  bool above_2_sd = false;
  bool operator==(const HistogramBin&) const = default;
};

struct TimelineHistogram {
  std::vector<HistogramBin> bins;  // in time order (hours from midnight, weekdays from Monday)
  std::int64_t first_unix = 0;
  std::int64_t last_unix = 0;
  std::uint64_t total = 0;
  bool operator==(const TimelineHistogram&) const = default;
};

// Bins every point whose local date lies in the years 1 to 9999 and marks bins more than two
// population standard deviations above the mean (with at least 30 points in at least 3 bins).
TimelineHistogram build_timeline_histogram(std::span<const DatedNote> points, BinSize size, TimeBasis basis);

// The chart's count axis: its top from the largest bin count, the step between ticks, and a tick's text.
std::uint64_t histogram_axis_top(std::uint64_t largest_count);
std::uint64_t histogram_tick_step(std::uint64_t top);
std::string histogram_tick_label(std::uint64_t value);  // 750, 1.2K, 13K, 3.0M

// The CSV exhibit of a histogram: eight comment lines, the header row and one row per bin.
std::string write_timeline_csv(const TimelineHistogram& histogram, DateBasis basis, BinSize size,
                               std::uint64_t undated, TimeBasis clock);

}  // namespace correspondence
