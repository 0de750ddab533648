// The cross-database search over four synthetic databases of 256 MiB each (nsf-synth: 43,690 notes
// of 6,144-byte records), every database read, hashed, enumerated and searched in turn. Each
// iteration times `sha256sum` of the four files beside it and reports the ratio of the wall times,
// and the peak resident memory of the run (mapped file pages included) against the largest file:
// one database is held at a time, so the peak must stay near one file, not four.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "search/cross_search.hpp"
#include "support/process_memory.hpp"

namespace {

constexpr int kDatabases = 4;
constexpr const char* kNotes = "43690";
constexpr const char* kRecordBytes = "6144";

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::filesystem::path nsf_synth() {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  return std::filesystem::absolute(std::filesystem::path(bin != nullptr ? bin : "bin") / "nsf-synth");
}

// Written by a separate process, so that building them leaves nothing resident here.
std::vector<std::filesystem::path> write_databases() {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < kDatabases; ++i) {
    paths.push_back(platform::temp_dir() / ("tarnwick-bench-cross-" + std::to_string(i) + "-" +
                                            std::to_string(::getpid()) + ".nsf"));
    auto run = platform::run_process({nsf_synth(), {kNotes, kRecordBytes, paths.back().string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  return paths;
}

search::CrossSearchFinished run_cross_search(const std::vector<std::filesystem::path>& databases) {
  auto query = search::compile_query("needle that is not there", search::QueryMode::Phrase, false, true);
  if (!query.ok()) std::abort();
  auto [job, ends] = shared::make_worker_job<search::CrossSearchEvent>();
  std::thread worker(search::run_cross_search_worker,
                     search::CrossSearchJob{std::move(*query), std::move(ends.sender), databases, std::move(ends.cancel),
                                            true, true, true, false});
  search::CrossSearchFinished finished;
  while (!job.receiver().closed()) {
    if (auto event = job.receiver().try_receive()) {
      if (auto* last = std::get_if<search::CrossSearchFinished>(&*event)) finished = *last;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.join();
  return finished;
}

void BM_CrossSearchAgainstSha256sum(benchmark::State& state) {
  const std::vector<std::filesystem::path> databases = write_databases();
  std::vector<std::string> sum_arguments;
  std::uint64_t largest = 0;
  for (const auto& path : databases) {
    sum_arguments.push_back(path.string());
    largest = std::max<std::uint64_t>(largest, std::filesystem::file_size(path));
  }
  // Once through, so that both sides read the files from the page cache.
  if (!platform::run_process({"/usr/bin/sha256sum", sum_arguments}).ok()) std::abort();

  double search_seconds = 0, sha256sum_seconds = 0;
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto sums = platform::run_process({"/usr/bin/sha256sum", sum_arguments});
    if (!sums.ok() || sums->exit_code != 0) std::abort();
    sha256sum_seconds += seconds_since(started);

    test_support::reset_peak_resident();
    started = std::chrono::steady_clock::now();
    const search::CrossSearchFinished finished = run_cross_search(databases);
    const double run = seconds_since(started);
    search_seconds += run;
    state.SetIterationTime(run);
    if (finished.searched != kDatabases) std::abort();
    peak_kib = std::max(peak_kib, test_support::peak_resident_kib());
  }
  for (const auto& path : databases) std::filesystem::remove(path);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["file_mib"] = static_cast<double>(largest) / (1 << 20);
  state.counters["cross_s"] = search_seconds / iterations;
  state.counters["sha256sum_s"] = sha256sum_seconds / iterations;
  state.counters["ratio"] = search_seconds / sha256sum_seconds;
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024;
  state.counters["peak_per_file"] = static_cast<double>(peak_kib) * 1024 / static_cast<double>(largest);
}

BENCHMARK(BM_CrossSearchAgainstSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
