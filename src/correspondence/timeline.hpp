#pragma once
// When the notes were written: the timeline walk over the note list, the histogram its points are
// binned into, the chart's axis and labels, and the CSV exhibit of a histogram.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "correspondence/note_walk.hpp"
#include "nsf/note.hpp"
#include "platform/file_dialogs.hpp"
#include "shared/channel.hpp"
#include "shared/json_file.hpp"
#include "shared/worker_job.hpp"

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
// the receiver gone. Returns the number of note positions the walk passed (0 after a failure).
std::uint64_t run_timeline_worker(const shared::Sender<TimelineEvent>& sender, std::span<const std::uint8_t> evidence,
                                  std::span<const nsf::NoteHeader> notes, const std::atomic<bool>& cancel,
                                  std::span<const std::string> item_names, bool documents_only, DateBasis basis);

// The cache key of a walk: "src=Posted,docs=0".
std::string timeline_cache_key(DateBasis basis, bool documents_only);

// The records of the cache payload [records, undated]: one object per point with the keys
// note_index, unix_seconds and origin_offset_minutes, in that order.
shared::Json timeline_records(std::span<const DatedNote> rows);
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

// A carved record's modification time, as the carve tool hands it over.
struct CarvedTime {
  std::int64_t unix_seconds = 0;
  std::int16_t offset_minutes = 0;
  bool operator==(const CarvedTime&) const = default;
};

// The outcome of an EXPORT HISTOGRAM CSV: the file written, or why it failed.
struct TimelineCsvWritten {
  std::filesystem::path path;
};
struct TimelineCsvFailed {
  std::string message;
};
using TimelineCsvOutcome = std::variant<TimelineCsvWritten, TimelineCsvFailed>;

// The date source and documents-only choice a walk was started with.
struct TimelineRequest {
  DateBasis basis = DateBasis::Modified;
  bool docs_only = false;
  bool operator==(const TimelineRequest&) const = default;
};

// The TIMELINE tool's state, held by the App for the whole run; an open resets it and sets the
// evidence's path and hash.
struct TimelineState {
  DateBasis date_basis = DateBasis::Modified;  // the choices
  bool docs_only = false;
  BinSize bin_size = BinSize::Month;
  TimeBasis time_basis = TimeBasis::Originating;
  float zoom = 1.0f;
  bool carved_chart = false;
  // The request the result on hand answers (or the running walk was started with); none before a
  // walk, after an open and after Re-scan. A walk starts when it differs from the choices, so a
  // failed walk waits for a change of choice or Re-scan instead of starting again every frame.
  std::optional<TimelineRequest> shown;
  std::optional<shared::WorkerJob<TimelineEvent>> receiver;  // present exactly while a walk runs
  std::vector<DatedNote> rows;
  std::optional<TimelineHistogram> histogram;
  std::optional<std::string> error;  // "No file loaded." or the walk's failure
  std::optional<std::string> cache_captured_utc;
  std::uint64_t undated = 0;
  std::uint64_t notes_done = 0;
  std::uint64_t notes_total = 0;
  std::string source_path;
  std::optional<std::string> evidence_sha256;
  std::optional<TimelineCsvOutcome> pending_export;  // taken once by the shell for the custody log
  std::optional<TimelineCsvOutcome> last_export;     // shown under the export button
  // The carved-candidate chart, binned once per change of the carved times, bin size or clock.
  struct CarvedChart {
    std::vector<CarvedTime> times;
    BinSize size = BinSize::Month;
    TimeBasis clock = TimeBasis::Originating;
    TimelineHistogram histogram;
  };
  std::optional<CarvedChart> carved;
};

// The panel's start rule: when idle and the result on hand does not answer the choices, show the
// cached walk for them or start a walk on a detached thread.
WalkStart start_timeline_if_needed(TimelineState& state, const WalkSource& source);

// Starts a walk for the current choices on a detached thread, whatever the cache holds.
void start_timeline_walk(TimelineState& state, const WalkSource& source);

// Re-scan: every cached result of the evidence is deleted and the next start walks again.
void rescan_timeline(TimelineState& state);

// A change of bin size or clock: the points held are binned again; nothing is walked.
void rebin_timeline(TimelineState& state);

// Applies one message of the walk; true for its final message.
bool apply_timeline_event(TimelineState& state, TimelineEvent event);

// Whether the points on hand come from a walk over the whole note list (and may be cached).
bool timeline_walk_complete(const TimelineState& state);

// The custody detail of an ended walk: "{} dated, {} undated", followed by " - stopped after {} of
// {} notes" for a walk that ended early, or "failed: {}" for a failed walk.
std::string timeline_custody_detail(const TimelineState& state);

// The carved-candidate chart for these times, binned again only when they, the bin size or the
// clock changed.
const TimelineHistogram& carved_histogram(TimelineState& state, std::span<const CarvedTime> times);

// EXPORT HISTOGRAM CSV: asks for a path ("nsf-timeline-{stamp}.csv") and writes the histogram
// shown. Nothing when the dialog is dismissed; the evidence file itself is never a target, and an
// evidence file that changed since it was opened is refused.
std::optional<TimelineCsvOutcome> export_timeline_csv(const TimelineState& state, platform::FileDialogs& dialogs,
                                                      const std::optional<std::filesystem::path>& evidence_path,
                                                      const platform::FileBytes* evidence);

}  // namespace correspondence
