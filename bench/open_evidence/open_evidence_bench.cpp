// The whole open of an evidence file: identification, the copy hashed as it is read (up to 256 MiB)
// or the mapping with the SHA-256 on its own thread (above), enumeration, the derived lists, marks,
// the session register and the custody entries. Each iteration times `openssl dgst -sha256` of the
// same file beside it and reports the ratio of the two wall times, and the process's anonymous
// memory (RssAnon) right after the open, which for a mapped file must follow the number of notes and
// not the size of the file (a copy adds its own size).
//
// Three synthetic ODS 43 databases of 200,000 notes each (the files nsf-synth writes): records of
// 1,000 bytes (about 200 MB, under the snapshot limit, so read into memory), of 5,800 bytes (about
// 1.18 GB) and of 30,000 bytes (about 6.1 GB), both mapped. Each is written to the temporary folder
// when its benchmark starts and removed when it ends.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/open_evidence.hpp"
#include "platform/process.hpp"
#include "support/nsf_image.hpp"
#include "support/process_memory.hpp"
#include "support/scratch_file.hpp"
#include "support/temp_env.hpp"

namespace {

constexpr std::size_t kNotes = 200'000;

test_support::ScratchHome& scratch_home() {
  static test_support::ScratchHome home;  // custody logs and marks go to a private folder
  return home;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_OpenEvidenceAgainstOpensslDgst(benchmark::State& state) {
  const auto record_bytes = static_cast<std::uint32_t>(state.range(0));
  std::optional<test_support::ScratchFile> file;
  {
    const std::vector<std::uint8_t> bytes = test_support::build_synthetic_database(kNotes, record_bytes);
    file.emplace("tarnwick-bench-open-" + std::to_string(record_bytes) + ".nsf", bytes);
  }
  std::fprintf(stderr, "synthetic database: %zu bytes, %zu notes\n", file->size(), kNotes);
  scratch_home();
  const std::string path = file->path().string();
  // Once through, so that both sides read the file from the page cache.
  if (!platform::run_process({"/usr/bin/openssl", {"dgst", "-sha256", path}}).ok()) std::abort();

  double open_seconds = 0, openssl_seconds = 0;
  std::uint64_t rss_anon_kib = 0, notes = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto run = platform::run_process({"/usr/bin/openssl", {"dgst", "-sha256", path}});
    if (!run.ok() || run->exit_code != 0) std::abort();
    openssl_seconds += seconds_since(started);

    app::App app;
    app.custody = custody::make_custody_log("bench");
    started = std::chrono::steady_clock::now();
    app::open_evidence_file(app, file->path());
    const double open = seconds_since(started);
    open_seconds += open;
    state.SetIterationTime(open);
    if (!app.enumeration || app.evidence_sha256.empty()) std::abort();
    if (run->standard_output.find(app.evidence_sha256) == std::string::npos) std::abort();
    notes = app.note_list->size();
    rss_anon_kib = std::max(rss_anon_kib, test_support::resident_anonymous_kib());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->size()));
  state.counters["file_mb"] = static_cast<double>(file->size()) / 1e6;
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["open_s"] = open_seconds / iterations;
  state.counters["openssl_s"] = openssl_seconds / iterations;
  state.counters["ratio"] = open_seconds / openssl_seconds;
  state.counters["rss_anon_kib"] = static_cast<double>(rss_anon_kib);
}

BENCHMARK(BM_OpenEvidenceAgainstOpensslDgst)
    ->Arg(1'000)
    ->Arg(5'800)
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
