// The timeline's binning against Python's datetime (isocalendar for weeks), over random points of
// the whole range a walk gives, for every bin size on both clocks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "correspondence/timeline.hpp"
#include "support/run_tool.hpp"
#include "support/scratch_file.hpp"

namespace {

using namespace correspondence;

TEST(TimelineBinningInterop, MatchesPythonDatetime) {
  std::mt19937_64 random(20240105);
  std::uniform_int_distribution<std::int64_t> instant(0, 253'402'300'799);
  std::uniform_int_distribution<std::int64_t> recent(946'684'800, 1'893'456'000);  // 2000 to 2030: dense bins
  std::uniform_int_distribution<int> offset(-840, 840);
  std::vector<DatedNote> points;
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    const std::int64_t unix = i % 2 == 0 ? instant(random) : recent(random);
    points.push_back({i, unix, static_cast<std::int16_t>(offset(random))});
  }
  // The edges of the calendar: the first instant and the last, pushed past either end by the offset.
  points.push_back({10'000, 0, -840});
  points.push_back({10'001, 253'402'300'799, 840});
  points.push_back({10'002, 253'402'300'799, 0});

  const test_support::ScratchFile input("timeline-points", {});
  {
    std::ofstream out(input.path());
    for (const DatedNote& p : points) out << p.note_index << ' ' << p.unix_seconds << ' ' << p.origin_offset_minutes << '\n';
  }
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto python = test_support::run_tool(
      "/usr/bin/python3",
      {std::string(source) + "/src/correspondence/tests/binning_reference.py", input.path().string()});
  ASSERT_EQ(python.exit_code, 0) << python.standard_error;

  std::ostringstream ours;
  const std::pair<BinSize, const char*> sizes[] = {{BinSize::Day, "day"},   {BinSize::Week, "week"},
                                                   {BinSize::Month, "month"}, {BinSize::Year, "year"},
                                                   {BinSize::HourOfDay, "hour"}, {BinSize::DayOfWeek, "weekday"}};
  for (const auto& [size, size_name] : sizes) {
    for (const auto& [clock, clock_name] :
         {std::pair{TimeBasis::Originating, "originating"}, std::pair{TimeBasis::Utc, "utc"}}) {
      const TimelineHistogram h = build_timeline_histogram(points, size, clock);
      ours << "== " << size_name << ' ' << clock_name << ' ' << h.first_unix << ' ' << h.last_unix << ' ' << h.total
           << '\n';
      for (const HistogramBin& bin : h.bins) ours << bin.label << ' ' << bin.notes.size() << '\n';
    }
  }
  // Line by line, so that a difference is reported where it starts.
  std::istringstream mine(ours.str()), theirs(python.standard_output);
  std::string a, b;
  for (std::size_t line = 1;; ++line) {
    const bool more_mine = static_cast<bool>(std::getline(mine, a));
    const bool more_theirs = static_cast<bool>(std::getline(theirs, b));
    ASSERT_EQ(more_mine, more_theirs) << "line " << line;
    if (!more_mine) break;
    ASSERT_EQ(a, b) << "line " << line;
  }
}

}  // namespace
