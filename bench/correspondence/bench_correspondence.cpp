// The correspondence walks on a large database: a synthetic ODS 43 database of 1,000,000 mails
// (From, SendTo, Subject, PostedDate), held in memory as the program holds evidence.
//   - the Modified timeline walk against the enumeration of the same file (it should cost less);
//   - the Posted timeline walk and the comm-map walk against a bare read_item_table loop over
//     every note (within 1.5x), and the comm-map walk's rows built alone;
//   - rebinning 1,000,000 points on the UI thread (aim: under 100 ms);
//   - the contact graph with its 60-node layout.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "nsf/bdb.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "support/nsf_image.hpp"

namespace {

constexpr std::size_t kMails = 1'000'000;

std::vector<std::uint8_t> timedate(std::uint32_t ticks, std::uint32_t day) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(ticks >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(day >> (8 * i)));
  return out;
}

struct Database {
  std::vector<std::uint8_t> bytes;
  std::vector<nsf::NoteHeader> notes;
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;
};

const Database& database() {
  static const Database db = [] {
    std::vector<test_support::PlannedNote> planned(kMails);
    for (std::size_t i = 0; i < kMails; ++i) {
      const auto n = static_cast<std::uint32_t>(i);
      planned[i].note_id = 8 + 4 * n;
      planned[i].items = {
          {.name_id = 1, .value = test_support::text_value("user" + std::to_string(n % 500) + "@example.com")},
          {.name_id = 2, .value = test_support::text_value("CN=Person " + std::to_string(n % 97) + "/O=Acme")},
          {.name_id = 3, .value = test_support::text_value("Quarterly figures " + std::to_string(n))},
          {.name_id = 4, .flags = 0x000C, .value = timedate(n % 8'640'000, 2'450'000 + n % 4000)},
      };
    }
    Database out;
    out.bytes = test_support::build_newer_content_database(
        43, planned, {}, {{"Form", 5, 0}, {"From", 5, 0}, {"SendTo", 5, 0}, {"Subject", 5, 0}, {"PostedDate", 4, 0}});
    auto opened = nsf::open_database(out.bytes);
    if (!opened.ok()) std::abort();
    auto enumeration = nsf::enumerate_notes(*opened);
    if (!enumeration.ok()) std::abort();
    out.notes = std::move(enumeration->notes);
    nsf::ItemNameTable table = nsf::read_item_name_table(*opened);
    out.names = std::move(table.names);
    out.kinds = std::move(table.kinds);
    std::fprintf(stderr, "synthetic database: %zu bytes, %zu notes\n", out.bytes.size(), out.notes.size());
    return out;
  }();
  return db;
}

void BM_Enumerate(benchmark::State& state) {
  const Database& db = database();
  for (auto _ : state) {
    auto opened = nsf::open_database(db.bytes);
    auto enumeration = nsf::enumerate_notes(*opened);
    benchmark::DoNotOptimize(enumeration->notes.size());
  }
  state.counters["notes"] = static_cast<double>(db.notes.size());
}

void BM_ReadItemTableLoop(benchmark::State& state) {
  const Database& db = database();
  for (auto _ : state) {
    auto opened = nsf::open_database(db.bytes);
    std::size_t items = 0;
    for (const nsf::NoteHeader& note : db.notes) items += nsf::read_item_table(*opened, note).items.size();
    benchmark::DoNotOptimize(items);
  }
}

template <class Event, class Run>
void walk(benchmark::State& state, Run&& run) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto [sender, receiver] = shared::make_channel<Event>();
    std::atomic<bool> cancel{false};
    run(sender, cancel);
    while (auto event = receiver.try_receive()) rows += event->index() == 1 ? 1 : 0;
  }
  benchmark::DoNotOptimize(rows);
}

void BM_TimelineWalk(benchmark::State& state) {
  const Database& db = database();
  const auto basis = static_cast<correspondence::DateBasis>(state.range(0));
  walk<correspondence::TimelineEvent>(state, [&](const auto& sender, const std::atomic<bool>& cancel) {
    correspondence::run_timeline_worker(sender, db.bytes, db.notes, cancel, db.names, false, basis);
  });
}

void BM_CommMapWalk(benchmark::State& state) {
  const Database& db = database();
  walk<correspondence::CommMapEvent>(state, [&](const auto& sender, const std::atomic<bool>& cancel) {
    correspondence::run_comm_map_worker(sender, db.bytes, db.notes, cancel, db.names, db.kinds, false);
  });
}

// The rows alone: the comm-map walk's result for the synthetic database (one row per mail with its
// sender, one recipient and its subject, each a string of its own) built from texts already at hand
// and dropped, as the walk's Done is. What the walk cannot cost less than.
void BM_CommMapRowsAlone(benchmark::State& state) {
  std::vector<std::string> senders, recipients, subjects;
  for (std::uint32_t n = 0; n < 500; ++n) senders.push_back("user" + std::to_string(n) + "@example.com");
  for (std::uint32_t n = 0; n < 97; ++n) recipients.push_back("CN=Person " + std::to_string(n) + "/O=Acme");
  for (std::uint32_t n = 0; n < kMails; ++n) subjects.push_back("Quarterly figures " + std::to_string(n));
  for (auto _ : state) {
    correspondence::CommMapDone done;
    for (std::uint32_t n = 0; n < kMails; ++n) {
      correspondence::Correspondence& row = done.rows.emplace_back();
      row.note_index = n;
      row.rrv = 8 + 4 * n;
      row.from.assign(std::string_view(senders[n % 500]));
      row.to.emplace_back(std::string_view(recipients[n % 97]));
      row.subject.assign(std::string_view(subjects[n]));
      row.date_unix = n;
    }
    benchmark::DoNotOptimize(done.rows.data());
  }
}

void BM_Rebin(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> instant(946'684'800, 1'893'456'000);
  std::uniform_int_distribution<int> offset(-840, 840);
  std::vector<correspondence::DatedNote> points(1'000'000);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {i, instant(random), static_cast<std::int16_t>(offset(random))};
  }
  const auto size = static_cast<correspondence::BinSize>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        correspondence::build_timeline_histogram(points, size, correspondence::TimeBasis::Originating).bins.size());
  }
}

void BM_ContactGraph60(benchmark::State& state) {
  std::vector<correspondence::Correspondence> rows;
  std::mt19937 random(3);
  for (std::uint64_t i = 0; i < 5'000; ++i) {
    rows.push_back({i, 0, "p" + std::to_string(random() % 80) + "@x.com",
                    {"p" + std::to_string(random() % 80) + "@x.com", "p" + std::to_string(random() % 80) + "@x.com"},
                    "",
                    {}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(correspondence::build_contact_graph(rows).nodes.size());
}

BENCHMARK(BM_Enumerate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TimelineWalk)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->Name("BM_TimelineWalk/Modified");
BENCHMARK(BM_ReadItemTableLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TimelineWalk)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->Name("BM_TimelineWalk/Posted");
BENCHMARK(BM_CommMapWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommMapRowsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rebin)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactGraph60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
