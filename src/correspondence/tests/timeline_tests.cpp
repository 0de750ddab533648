/*
 * Checks the timeline from raw TIMEDATE bytes up to the exported CSV: decoding, the walk worker,
 * the cached payload, the histogram, its axis and the file export. Hand-made note headers go
 * through walk, which runs the worker on the calling thread and returns its messages in order, so
 * tests can pick events by position and expect the Done last. Histogram tests skip the walk and
 * feed DatedNote rows straight to build_timeline_histogram.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <fstream>

#include "correspondence/note_walk.hpp"
#include "correspondence/timeline.hpp"
#include "shared/file_io.hpp"
#include "shared/json_file.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "walk_fixture.hpp"

namespace {

using namespace correspondence;
using correspondence_test::collect;
using correspondence_test::timedate;

// The Julian day of 1970-01-01, so a date word holding only this day with zero ticks decodes to
// second 0.
constexpr std::uint32_t kEpochDay = 2'440'588;
// With this bit in the date word the decoder keeps the offset positive; without it the offset is
// negated.
constexpr std::uint32_t kEast = 0x4000'0000;

// Puts hours in bits 24 to 27 and quarter hours in bits 28 and 29, so zone(5, 2) gives 5 * 60 + 2
// * 15 = 330 minutes before the sign is applied. Larger arguments would spill into neighbouring
// bits, since nothing is masked.
std::uint32_t zone(std::uint32_t hours, std::uint32_t quarters) { return (quarters << 28) | (hours << 24); }

TEST(TimelineTimedate, DayTickAndZoneBoundaries) {
  struct Case {
    std::uint32_t ticks;
    std::uint32_t date_word;
    std::optional<TimelineStamp> expected;
  };
  // The refusals have different causes: 2,399,999 lies below the accepted day range, while
  // 2,400,000 lies inside it but falls before 1970. A tick count of 8,640,000 is already a full
  // day, one past the last valid tick. The 150 ticks are 1.5 seconds, cut to 1, which gives 86,401
  // on the second day.
  const Case cases[] = {
      {0, kEpochDay, TimelineStamp{0, 0}},
      {0, kEpochDay - 1, std::nullopt},  // before 1970
      {8'639'999, kEpochDay, TimelineStamp{86'399, 0}},
      {8'640'000, kEpochDay, std::nullopt},
      {150, kEpochDay + 1, TimelineStamp{86'401, 0}},  // hundredths dropped
      {0, 2'400'000, std::nullopt},
      {0, 2'399'999, std::nullopt},
      {0, 2'550'000, TimelineStamp{(2'550'000 - std::int64_t{kEpochDay}) * 86'400, 0}},
      {0, 2'550'001, std::nullopt},
      {0, kEpochDay | kEast | zone(5, 2), TimelineStamp{0, 330}},
      {0, kEpochDay | zone(5, 2), TimelineStamp{0, -330}},
      {0, kEpochDay | kEast | zone(15, 3), TimelineStamp{0, 840}},  // 945 minutes, clamped
      {0, kEpochDay | zone(15, 3), TimelineStamp{0, -840}},
      {0, kEpochDay | 0x8000'0000 | kEast | zone(1, 0), TimelineStamp{0, 60}},  // daylight bit unused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_timeline_timedate(timedate(c.ticks, c.date_word)), c.expected)
        << c.ticks << " " << std::hex << c.date_word;
  }
  // Seven bytes are one short of a TIMEDATE and must be refused before any byte is read.
  EXPECT_EQ(decode_timeline_timedate(std::vector<std::uint8_t>(7, 0)), std::nullopt);
}

// Fills only the modification date and leaves `created` unset, so the same header counts as
// undated under DateBasis::Created. The default class 1 passes the documents-only filter.
nsf::NoteHeader header_with(std::uint32_t ticks, std::uint32_t date_word, std::uint16_t note_class = 1) {
  nsf::NoteHeader note;
  note.note_class = note_class;
  const auto raw = timedate(ticks, date_word);
  std::copy(raw.begin(), raw.end(), note.modified.begin());
  return note;
}

// Built on the first call and kept for the rest of the run, so the default span in walk stays
// valid. Walks by Modified or Created only need bytes that open, because their dates come from the
// headers.
const correspondence_test::WalkFixture& small_database() {
  static const auto fixture = correspondence_test::database_of({{}}, {{"Form", 5, 0}});
  return fixture;
}

// The worker has returned before collect reads the channel, so no timing is involved. `evidence`
// and `notes` need not belong together for Modified and Created; Posted reads items, so there the
// bytes, notes and names must come from one fixture.
std::vector<TimelineEvent> walk(const std::vector<nsf::NoteHeader>& notes, DateBasis basis, bool documents_only,
                                std::span<const std::uint8_t> evidence = small_database().bytes,
                                std::span<const std::string> names = {}) {
  std::atomic<bool> cancel{false};
  return collect<TimelineEvent>([&](const auto& sender) {
    run_timeline_worker(sender, evidence, notes, cancel, names, documents_only, basis);
  });
}

TEST(TimelineWorker, ProgressEvery500AndOneDone) {
  std::vector<nsf::NoteHeader> notes(1000, header_with(0, kEpochDay));
  // The tick count is out of range, so this note is counted as undated instead of getting a row.
  notes[10] = header_with(8'640'000, kEpochDay);  // undated
  const auto events = walk(notes, DateBasis::Modified, false);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<TimelineProgress>(events[0]).walked, 500u);
  EXPECT_EQ(std::get<TimelineProgress>(events[0]).total, 1000u);
  EXPECT_EQ(std::get<TimelineProgress>(events[1]).walked, 1000u);
  const auto& done = std::get<TimelineDone>(events[2]);
  EXPECT_EQ(done.walked, 1000u);
  EXPECT_EQ(done.undated, 1u);
  ASSERT_EQ(done.rows.size(), 999u);
  // Rows carry the position in the note list, not their own position: index 10 has no row, so row
  // 10 belongs to note 11.
  EXPECT_EQ(done.rows[10].note_index, 11u);
}

TEST(TimelineWorker, DocumentsOnlyCountsSkippedNotesAsWalkedWithoutProgress) {
  std::vector<nsf::NoteHeader> notes(1000, header_with(0, kEpochDay));
  // The skipped note sits exactly where the first progress message would be due, so that message
  // is missing, yet the note still counts as walked.
  notes[499].note_class = 0x0008;  // position 500 is a view
  const auto events = walk(notes, DateBasis::Modified, true);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<TimelineProgress>(events[0]).walked, 1000u);
  const auto& done = std::get<TimelineDone>(events[1]);
  EXPECT_EQ(done.walked, 1000u);
  // The view is neither dated nor undated, which leaves 1000 - 1 = 999.
  EXPECT_EQ(done.rows.size() + done.undated, 999u);
}

TEST(TimelineWorker, EmptyListCancelledWalkAndReopenFailure) {
  // With no notes there is no progress point, and the Done is the only message.
  auto events = walk({}, DateBasis::Modified, false);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<TimelineDone>(events[0]).walked, 0u);

  // A flag raised before the walk still yields a Done, with nothing walked, and not a failure.
  std::atomic<bool> cancel{true};
  const std::vector<nsf::NoteHeader> notes(3, header_with(0, kEpochDay));
  events = collect<TimelineEvent>([&](const auto& sender) {
    run_timeline_worker(sender, small_database().bytes, notes, cancel, {}, false, DateBasis::Modified);
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<TimelineDone>(events[0]).walked, 0u);

  const std::vector<std::uint8_t> three_bytes = {1, 2, 3};
  // Three bytes cannot be opened as a database, so the failure is the only message. Comparing
  // rfind(text, 0) with 0 tests that the message starts with this prefix.
  events = walk(notes, DateBasis::Modified, false, three_bytes);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<TimelineFailed>(events[0]).text.rfind("reopen NSF: ", 0), 0u);
}

TEST(TimelineWorker, ReceiverGoneEndsAtNextProgressWithoutFinalMessage) {
  const std::vector<nsf::NoteHeader> notes(1'200, header_with(0, kEpochDay));
  std::atomic<bool> cancel{false};
  // With the receiver listening, the same walk passes every position and ends with its Done.
  std::uint64_t walked = 0;
  // The return value and the Done must agree on the number of positions passed.
  const auto events = collect<TimelineEvent>([&](const shared::Sender<TimelineEvent>& sender) {
    walked = run_timeline_worker(sender, small_database().bytes, notes, cancel, {}, false, DateBasis::Modified);
  });
  EXPECT_EQ(walked, 1'200u);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<TimelineDone>(events.back()).walked, 1'200u);

  // Gone before the walk: the first progress point (position 500) finds it gone and the walk ends
  // there, so neither the second progress point nor the Done is ever reached.
  auto [sender, receiver] = shared::make_channel<TimelineEvent>();
  { auto gone = std::move(receiver); }
  // The block above moved the receiver into a local that died at its closing brace, so sending
  // fails. With no message left to look at, the return value is the only sign of where the walk
  // stopped.
  EXPECT_EQ(run_timeline_worker(sender, small_database().bytes, notes, cancel, {}, false, DateBasis::Modified), 500u);
}

TEST(TimelineWorker, CreatedNeedsTheLongHeader) {
  // Both notes have a usable modification date, so the undated one shows that the Created basis
  // does not fall back to it.
  std::vector<nsf::NoteHeader> notes(2, header_with(0, kEpochDay));
  const auto raw = timedate(100, kEpochDay + 2);
  notes[1].created = nsf::RawTimedate{};
  std::copy(raw.begin(), raw.end(), notes[1].created->begin());
  const auto events = walk(notes, DateBasis::Created, false);
  const auto& done = std::get<TimelineDone>(events.back());
  EXPECT_EQ(done.undated, 1u);
  ASSERT_EQ(done.rows.size(), 1u);
  // 100 ticks make one second, on the second day after the epoch.
  EXPECT_EQ(done.rows[0], (DatedNote{1, 2 * 86'400 + 1, 0}));
}

// The walk's stop rule, shared by both workers: the flag raised while position 700 is read stops the
// walk before position 701.
TEST(NoteWalk, CancelAfter700PositionsEndsWithWalked700) {
  const std::vector<nsf::NoteHeader> notes(1000);
  std::atomic<bool> cancel{false};
  std::uint64_t walked = 0, read = 0, progress = 0;
  // Calls the walk directly with default headers, as no date is decoded here.
  const WalkEnd end = walk_note_list(
      notes, cancel, false, walked,
      [&](std::uint64_t index, const nsf::NoteHeader&) {
        ++read;
        // Index 699 is position 700. The flag is looked at between notes, so the note being read
        // is still counted.
        if (index == 699) cancel = true;
      },
      [&](std::uint64_t, std::uint64_t) { return ++progress, true; });
  // Cancelling counts as Finished, not Abandoned; that is why a cancelled worker still sends its
  // partial Done.
  EXPECT_EQ(end, WalkEnd::Finished);
  EXPECT_EQ(walked, 700u);
  EXPECT_EQ(read, 700u);
  // Only position 500 was passed as a progress point before the stop at 700.
  EXPECT_EQ(progress, 1u);
}

// PostedDate and DeliveredDate items: the first that decodes wins, in item order, in any letter case,
// stored with or without their type word.
TEST(TimelineWorker, PostedDatesFromItems) {
  using test_support::ItemSpec;
  // 0x0101 is 257 hundredths of a second, cut to 2 seconds; this is the + 2 in each expected row.
  const auto day = [](std::uint32_t n) { return timedate(0x0101, kEpochDay + n); };
  const auto typed = [](std::vector<std::uint8_t> v) { return test_support::typed_value(0x0400, v); };
  // The added 0x0008 bit goes with the values written without a type word in front.
  constexpr std::uint16_t kSummary = 0x0004, kNoTypeWord = 0x0004 | 0x0008;
  // Name ids index the table at the end: 0 is Form, 1 PostedDate, 2 DeliveredDate and 3
  // POSTEDDATE.
  const auto fixture = correspondence_test::database_of(
      {
          {{.name_id = 1, .flags = kNoTypeWord, .value = day(1)}},           // as hfinn stores it
          {{.name_id = 1, .flags = kSummary, .value = typed(day(2))}},       // with its type word
          {{.name_id = 2, .flags = kNoTypeWord, .value = day(3)}, {.name_id = 1, .flags = kNoTypeWord, .value = day(9)}},
          {{.name_id = 1, .flags = kNoTypeWord, .value = timedate(8'640'000, kEpochDay)},
           {.name_id = 2, .flags = kNoTypeWord, .value = day(4)}},
          {{.name_id = 3, .flags = kSummary, .value = day(5)}},  // exactly 8 bytes, no type word in front
          {{.name_id = 1, .flags = kNoTypeWord, .value = std::vector<std::uint8_t>(7, 1)}},
          {{.name_id = 0, .flags = kSummary, .value = test_support::text_value("Memo")}},
      },
      {{"Form", 5, 0}, {"PostedDate", 4, 0}, {"DeliveredDate", 4, 0}, {"POSTEDDATE", 4, 0}});
  ASSERT_EQ(fixture.notes.size(), 7u);
  const auto events = walk(fixture.notes, DateBasis::Posted, false, fixture.bytes, fixture.names);
  const auto& done = std::get<TimelineDone>(events.back());
  // Note 2 takes day 3 from its first item although a PostedDate with day 9 follows. Note 3 has an
  // invalid tick count in its first item and so falls through to day 4. Notes 5 and 6 have no row:
  // one value is only seven bytes long, and the other item is not a date item.
  const std::vector<DatedNote> expected = {
      {0, 86'400 + 2, 0}, {1, 2 * 86'400 + 2, 0}, {2, 3 * 86'400 + 2, 0}, {3, 4 * 86'400 + 2, 0}, {4, 5 * 86'400 + 2, 0}};
  EXPECT_EQ(done.rows, expected);
  EXPECT_EQ(done.undated, 2u);
}

TEST(TimelinePayload, RoundTripsAndRefusesWhatAWalkCannotGive) {
  const std::vector<DatedNote> rows = {{0, 0, -300}, {5, 1'600'000'000, 840}};
  // A payload is an array of exactly two elements, the points and the undated count.
  const shared::Json payload = shared::Json::array({timeline_records(rows), 7});
  // Pins the key order as well as the values, as the text is compared byte for byte.
  EXPECT_EQ(shared::dump_json_compact(payload),
            R"([[{"note_index":0,"unix_seconds":0,"origin_offset_minutes":-300},)"
            R"({"note_index":5,"unix_seconds":1600000000,"origin_offset_minutes":840}],7])");
  // With six notes, index 5 is the last one a point may name.
  auto read = read_timeline_payload(payload, 6);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->rows, rows);
  EXPECT_EQ(read->undated, 7u);

  // Dereferences the parse result unchecked, so every text used here must be valid JSON, even
  // those the payload reader refuses.
  const auto parsed = [](const char* text) { return *shared::parse_json_strict(text); };
  EXPECT_TRUE(read_timeline_payload(
                  parsed(R"([[{"origin_offset_minutes":1,"note_index":0,"unix_seconds":2}],0])"), 1)
                  .ok());  // keys in any order
  // Each text breaks one rule. In order: three elements, a missing key, an offset over 840, a
  // negative time, a time at the start of year 10000, an index equal to the note count, a repeated
  // index, an extra key, a string for a number, a negative count, and an object in place of the
  // array.
  const char* unusable[] = {
      R"([[],0,1])",
      R"([[{"note_index":0,"unix_seconds":2}],0])",
      R"([[{"note_index":0,"unix_seconds":2,"origin_offset_minutes":841}],0])",
      R"([[{"note_index":0,"unix_seconds":-1,"origin_offset_minutes":0}],0])",
      R"([[{"note_index":0,"unix_seconds":253402300800,"origin_offset_minutes":0}],0])",
      R"([[{"note_index":6,"unix_seconds":2,"origin_offset_minutes":0}],0])",
      R"([[{"note_index":1,"unix_seconds":2,"origin_offset_minutes":0},{"note_index":1,"unix_seconds":2,"origin_offset_minutes":0}],0])",
      R"([[{"note_index":0,"unix_seconds":2,"origin_offset_minutes":0,"x":1}],0])",
      R"([[{"note_index":0,"unix_seconds":"2","origin_offset_minutes":0}],0])",
      R"([[],-1])",
      R"({"rows":[]})",
  };
  for (const char* text : unusable) EXPECT_FALSE(read_timeline_payload(parsed(text), 6).ok()) << text;
  // Bin size and clock are not in the key, because they only regroup rows and need no new walk.
  EXPECT_EQ(timeline_cache_key(DateBasis::Posted, false), "src=Posted,docs=0");
  EXPECT_EQ(timeline_cache_key(DateBasis::Modified, true), "src=Modified,docs=1");
}

std::vector<std::string> labels(const TimelineHistogram& h) {
  std::vector<std::string> out;
  for (const auto& bin : h.bins) out.push_back(bin.label);
  return out;
}

TEST(TimelineHistogram, LabelsForEveryBinSizeAndClock) {
  const DatedNote epoch[] = {{0, 0, 0}};
  const std::pair<BinSize, const char*> expected[] = {
      {BinSize::Day, "1970-01-01"}, {BinSize::Week, "1970-W01"},   {BinSize::Month, "1970-01"},
      {BinSize::Year, "1970"},      {BinSize::HourOfDay, "00:00"}, {BinSize::DayOfWeek, "Thu"},
  };
  // One point at second 0 exercises every label form; 1970-01-01 was a Thursday, in the first ISO
  // week of that year.
  for (const auto& [size, label] : expected) {
    const TimelineHistogram h = build_timeline_histogram(epoch, size, TimeBasis::Originating);
    EXPECT_EQ(labels(h), std::vector<std::string>{label});
    EXPECT_EQ(h.total, 1u);
    EXPECT_EQ(h.first_unix, 0);
    EXPECT_EQ(h.last_unix, 0);
  }

  const DatedNote west[] = {{0, 1'609'466'400, -300}};  // 2021-01-01T02:00:00Z recorded at -05:00
  // 02:00 UTC less 300 minutes is 21:00 on the day before, so the clock changes both the day and
  // the hour bin.
  EXPECT_EQ(labels(build_timeline_histogram(west, BinSize::Day, TimeBasis::Originating))[0], "2020-12-31");
  EXPECT_EQ(labels(build_timeline_histogram(west, BinSize::HourOfDay, TimeBasis::Originating))[0], "21:00");
  EXPECT_EQ(labels(build_timeline_histogram(west, BinSize::Day, TimeBasis::Utc))[0], "2021-01-01");
  EXPECT_EQ(labels(build_timeline_histogram(west, BinSize::HourOfDay, TimeBasis::Utc))[0], "02:00");
  // The range stays in UTC seconds even when the bins follow the originating clock.
  EXPECT_EQ(build_timeline_histogram(west, BinSize::Day, TimeBasis::Originating).first_unix, 1'609'466'400);

  // These are 2021-01-03, 2021-01-04 and 2019-12-30. The Sunday still belongs to week 53 of 2020,
  // the Monday opens week 1 of 2021, and the last date already lies in week 1 of 2020.
  const DatedNote weeks[] = {{0, 1'609'632'000, 0}, {1, 1'609'718'400, 0}, {2, 1'577'664'000, 0}};
  EXPECT_EQ(labels(build_timeline_histogram(weeks, BinSize::Week, TimeBasis::Utc)),
            (std::vector<std::string>{"2020-W01", "2020-W53", "2021-W01"}));

  const DatedNote mon_sun[] = {{0, 1'609'718'400, 0}, {1, 1'609'632'000, 0}};  // Monday, Sunday
  EXPECT_EQ(labels(build_timeline_histogram(mon_sun, BinSize::DayOfWeek, TimeBasis::Utc)),
            (std::vector<std::string>{"Mon", "Sun"}));
  const DatedNote months[] = {{0, 1'710'892'800, 0}, {1, 1'704'412'800, 0}};  // 2024-03-20, 2024-01-05
  const TimelineHistogram by_month = build_timeline_histogram(months, BinSize::Month, TimeBasis::Utc);
  EXPECT_EQ(labels(by_month), (std::vector<std::string>{"2024-01", "2024-03"}));
  // Bins are ordered by date, not by input, so the January bin holds the second point.
  EXPECT_EQ(by_month.bins[0].notes, std::vector<std::uint64_t>{1});
  EXPECT_EQ(by_month.first_unix, 1'704'412'800);
  EXPECT_EQ(by_month.last_unix, 1'710'892'800);

  EXPECT_EQ(build_timeline_histogram({}, BinSize::Day, TimeBasis::Utc), TimelineHistogram{});
  // Out of the calendar: dropped from bins and range alike; saturation never wraps.
  const DatedNote extreme[] = {{0, std::numeric_limits<std::int64_t>::max(), 840}, {1, 86'400, 0},
                               {2, std::numeric_limits<std::int64_t>::min(), -840}};
  // Adding 840 minutes to the largest value, or taking them from the smallest, saturates; both
  // points then lie outside the calendar, and only the middle one remains.
  const TimelineHistogram kept = build_timeline_histogram(extreme, BinSize::Day, TimeBasis::Originating);
  EXPECT_EQ(labels(kept), std::vector<std::string>{"1970-01-02"});
  EXPECT_EQ(kept.first_unix, 86'400);
  EXPECT_EQ(kept.total, 1u);
}

// Bins with the given counts: one Year bin per count, from 1970 on.
TimelineHistogram with_counts(const std::vector<int>& counts) {
  // Steps of 400 days are longer than any year, so no two counts share a bin; the ten counts used
  // below fall in 1970 to 1979. A count of zero would leave no bin at all.
  std::vector<DatedNote> points;
  for (std::size_t bin = 0; bin < counts.size(); ++bin) {
    for (int k = 0; k < counts[bin]; ++k) {
      points.push_back({points.size(), static_cast<std::int64_t>(bin) * 400 * 86'400, 0});
    }
  }
  return build_timeline_histogram(points, BinSize::Year, TimeBasis::Utc);
}

std::vector<bool> bursts(const TimelineHistogram& h) {
  std::vector<bool> out;
  for (const auto& bin : h.bins) out.push_back(bin.above_2_sd);
  return out;
}

TEST(TimelineHistogram, BurstsAboveTwoPopulationDeviations) {
  struct Case {
    std::vector<int> counts;
    std::vector<bool> marked;
  };
  // The first case is one note short of the 30 needed, the second one bin short of three. Nine
  // ones and a 21 have mean 3 and deviation 6, so the threshold is 15 and 21 is marked. Four ones
  // and a 26 have mean 6 and deviation 10, so 26 equals the threshold and stays unmarked.
  const Case cases[] = {
      {{1, 1, 27}, {false, false, false}},             // 29 points
      {{15, 15}, {false, false}},                       // 2 bins
      {{10, 10, 10}, {false, false, false}},            // no variance
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 21}, {false, false, false, false, false, false, false, false, false, true}},
      {{1, 1, 1, 1, 26}, {false, false, false, false, false}},  // exactly at the threshold
  };
  for (const Case& c : cases) EXPECT_EQ(bursts(with_counts(c.counts)), c.marked);
}

TEST(TimelineAxis, TopStepAndTickLabels) {
  // Up to 5 the count itself is the top, with 1 standing in for 0; above that the top is the next
  // 1, 2 or 5 times a power of ten, as in 37 to 50.
  const std::pair<std::uint64_t, std::uint64_t> tops[] = {
      {0, 1}, {1, 1}, {3, 3}, {5, 5}, {6, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 50}, {37, 50},
      {51, 100}, {100, 100}, {101, 200}, {1000, 1000}, {1001, 2000}};
  for (const auto& [m, top] : tops) EXPECT_EQ(histogram_axis_top(m), top) << m;
  // A quarter of the top, rounded down but at least 1, so 50 gives 12.
  const std::pair<std::uint64_t, std::uint64_t> steps[] = {{1, 1}, {3, 1}, {5, 1}, {10, 2}, {20, 5}, {50, 12}, {100, 25}};
  for (const auto& [top, step] : steps) EXPECT_EQ(histogram_tick_step(top), step) << top;
  // Below ten units a tie goes to the even digit: 1250 gives 1.2K, 1350 gives 1.4K, and 1251 is
  // past the tie and gives 1.3K. From ten units on halves go up, so 12,500 gives 13K.
  const std::pair<std::uint64_t, const char*> texts[] = {
      {0, "0"},        {750, "750"},      {999, "999"},     {1000, "1.0K"},     {1250, "1.2K"},
      {1350, "1.4K"},  {1251, "1.3K"},    {2500, "2.5K"},   {12'500, "13K"},    {13'500, "14K"},
      {250'000, "250K"}, {3'000'000, "3.0M"}, {1'250'000, "1.2M"}, {25'000'000, "25M"}};
  for (const auto& [v, text] : texts) EXPECT_EQ(histogram_tick_label(v), text) << v;
}

TEST(TimelineCsv, TwelveLinesForThreeBins) {
  TimelineHistogram h;
  // The bins are set by hand, so the burst flags are written as given and not computed from the
  // counts.
  h.bins = {{"2024-01", {1, 2}, false}, {"2024-02", {3}, true}, {"2024-03", {4, 5, 6}, false}};
  h.total = 6;
  h.first_unix = 1'704'412'800;  // 2024-01-05
  h.last_unix = 1'711'929'599;   // 2024-03-31T23:59:59Z
  EXPECT_EQ(write_timeline_csv(h, DateBasis::Modified, BinSize::Month, 12, TimeBasis::Utc),
            "# timestamp_source,Modified\n"
            "# bin,Month\n"
            "# display_timezone,UTC\n"
            "# timezone_caveat,\"Times are converted to UTC, so every note is on one clock and bars are directly "
            "comparable. They are NOT the local time anyone experienced: a note written at 22:00 local may appear in "
            "the 03:00 bar.\"\n"
            "# dated_notes,6\n"
            "# undated_notes_not_charted,12\n"
            "# range_start,2024-01-05\n"
            "# range_end,2024-03-31\n"
            "bin,count,above_2_sd\n"
            "2024-01,2,false\n"
            "2024-02,1,true\n"
            "2024-03,3,false\n");
  // Compares the text only up to the end of the display_timezone line, leaving the longer caveat
  // out.
  const std::string posted = write_timeline_csv({}, DateBasis::Posted, BinSize::HourOfDay, 0, TimeBasis::Originating);
  EXPECT_EQ(posted.substr(0, posted.find('\n', posted.find("# display_timezone"))),
            "# timestamp_source,Posted / Delivered\n# bin,Hour of day\n# display_timezone,originating");
  TimelineHistogram odd;
  // No real label holds a comma or quote; this one shows that the field gets quoted and its inner
  // quote doubled.
  odd.bins = {{"a,\"b", {1}, false}};
  EXPECT_NE(write_timeline_csv(odd, DateBasis::Created, BinSize::Day, 0, TimeBasis::Utc).find("\"a,\"\"b\",1,false\n"),
            std::string::npos);
}

TEST(TimelineCsvExport, WritesWhereChosenNeverOverTheEvidenceOrFromAChangedFile) {
  test_support::ScratchHome home;
  TimelineState state;
  state.histogram = build_timeline_histogram(std::vector<DatedNote>{{0, 0, 0}}, BinSize::Day, TimeBasis::Utc);
  state.bin_size = BinSize::Day;
  state.time_basis = TimeBasis::Utc;
  test_support::ScriptedFileDialogs dialogs;

  // A dialog closed without a choice gives no outcome at all, which is different from a failure.
  dialogs.cancel();
  EXPECT_FALSE(export_timeline_csv(state, dialogs, std::nullopt, nullptr).has_value());
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(dialogs.asked()[0].request.title, "Export timeline histogram");
  EXPECT_EQ(dialogs.asked()[0].request.file_name.rfind("nsf-timeline-", 0), 0u);
  EXPECT_EQ(dialogs.asked()[0].request.filters[0].extensions, std::vector<std::string>{"csv"});

  const std::filesystem::path target = home.root() / "exhibit.csv";
  dialogs.answer(target);
  const auto written = export_timeline_csv(state, dialogs, std::nullopt, nullptr);
  ASSERT_TRUE(written && std::holds_alternative<TimelineCsvWritten>(*written));
  // The state's date basis was never set, so this also relies on Modified being its default.
  EXPECT_EQ(*shared::read_whole_file(target, 1 << 20), write_timeline_csv(*state.histogram, DateBasis::Modified, BinSize::Day, 0, TimeBasis::Utc));

  // The evidence itself, reached by another name, is refused and stays as it was.
  const std::filesystem::path evidence = home.root() / "evidence.nsf";
  std::ofstream(evidence) << "evidence";
  std::filesystem::create_symlink(evidence, home.root() / "alias.csv");
  // The chosen path differs from the evidence path in text, so only a comparison of the files
  // themselves can catch it.
  dialogs.answer(home.root() / "alias.csv");
  const auto refused = export_timeline_csv(state, dialogs, evidence, nullptr);
  ASSERT_TRUE(refused && std::holds_alternative<TimelineCsvFailed>(*refused));
  EXPECT_EQ(*shared::read_whole_file(evidence, 1 << 20), "evidence");

  // An evidence file that changed since it was opened is refused with the loader's reason.
  auto loaded = platform::load_file_bytes(evidence);
  ASSERT_TRUE(loaded.ok());
  // Growing the file after its bytes were loaded is what the unchanged check has to notice.
  std::ofstream(evidence, std::ios::app) << " grown";
  dialogs.answer(home.root() / "other.csv");
  const auto changed = export_timeline_csv(state, dialogs, evidence, loaded->get());
  ASSERT_TRUE(changed && std::holds_alternative<TimelineCsvFailed>(*changed));
  // The refusal must come before anything is written to the chosen path.
  EXPECT_FALSE(std::filesystem::exists(home.root() / "other.csv"));
}

}  // namespace
