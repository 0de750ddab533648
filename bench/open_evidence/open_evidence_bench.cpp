// The whole open of a large evidence file: identification, the whole-file read, enumeration, the
// derived lists, the SHA-256, marks, the session register and the custody entries. A synthetic
// ODS 43 database of about 1.1 GiB and 200,000 notes is written to the temporary folder when the
// benchmark starts and removed when it ends; `sha256sum` of the same file is timed beside it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/open_evidence.hpp"
#include "platform/process.hpp"
#include "support/nsf_image.hpp"
#include "support/temp_env.hpp"
#include "support/scratch_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNotes = 200'000;
constexpr std::uint32_t kRecordExtraBytes = 5'800 - 100;  // records of 5,800 bytes

const test_support::ScratchFile& bench_file() {
  static const test_support::ScratchFile file("tarnwick-bench-open.nsf", [] {
    std::vector<test_support::NoteSpec> notes(kNotes);
    for (std::size_t i = 0; i < notes.size(); ++i) {
      notes[i].note_id = 8 + 4 * static_cast<std::uint32_t>(i);
      notes[i].extra_bytes = kRecordExtraBytes;
      notes[i].unid_seed = static_cast<std::uint8_t>(i);
    }
    const auto bytes = test_support::build_newer_database(43, notes, {});
    std::fprintf(stderr, "synthetic database: %zu bytes, %zu notes\n", bytes.size(), static_cast<std::size_t>(kNotes));
    return bytes;
  }());
  return file;
}

test_support::ScratchHome& scratch_home() {
  static test_support::ScratchHome home;  // custody logs and marks go to a private folder
  return home;
}

void BM_OpenEvidence(benchmark::State& state) {
  const auto& file = bench_file();
  scratch_home();
  std::size_t notes = 0;
  for (auto _ : state) {
    app::App app;
    app.custody = custody::make_custody_log("bench");
    app::open_evidence_file(app, file.path());
    if (!app.enumeration || app.evidence_sha256.empty()) std::abort();
    notes = app.note_list->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["notes"] = static_cast<double>(notes);
}

void BM_Sha256sum(benchmark::State& state) {
  const auto& file = bench_file();
  for (auto _ : state) {
    auto run = platform::run_process({"/usr/bin/sha256sum", {file.path().string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenEvidence)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
