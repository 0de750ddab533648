// The document export as the EXPORT rail entry runs it, over synthetic mail databases of 10,000 and
// 100,000 notes (every tenth with a 16 KiB attachment), to JSON Lines and to PST, and of 1,000 and
// 10,000 notes to a folder of EML or MSG files (one file per note). Each case reports
// the time per note and the peak growth of anonymous memory (RssAnon, sampled every millisecond
// while the export runs, freed heap returned to the system before it) against the output size;
// `cat` of the file just written is timed beside it as the floor for producing that many bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "platform/process.hpp"
#include "support/export_fixture.hpp"
#include "support/scratch_file.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAttachmentBytes = 16 * 1024;

test_support::ScratchHome& scratch_home() {
  static test_support::ScratchHome home;  // custody logs and outputs go to a private folder
  return home;
}

// The database of `notes` notes, written once and opened as the window opens it.
struct Opened {
  std::unique_ptr<test_support::ScratchFile> file;
  test_support::ScriptedFileDialogs dialogs;
  app::App app;
};

Opened& opened(std::size_t notes) {
  static std::map<std::size_t, std::unique_ptr<Opened>> cache;
  std::unique_ptr<Opened>& slot = cache[notes];
  if (!slot) {
    scratch_home();
    slot = std::make_unique<Opened>();
    const std::vector<std::uint8_t> bytes = test_support::build_export_bench_database(notes, kAttachmentBytes);
    slot->file = std::make_unique<test_support::ScratchFile>("tarnwick-bench-export-" + std::to_string(notes) + ".nsf", bytes);
    slot->app = app::App::create_state(slot->dialogs);
    app::open_evidence_file(slot->app, slot->file->path());
    if (slot->app.note_list->size() != notes) std::abort();
  }
  return *slot;
}

std::uint64_t rss_anon_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8));
  }
  return 0;
}

// The highest RssAnon seen while it lives, sampled every millisecond.
class AnonPeak {
 public:
  AnonPeak() : peak_(rss_anon_kib()), sampler_([this] {
    while (!stop_) {
      peak_ = std::max<std::uint64_t>(peak_, rss_anon_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  std::uint64_t finish() {
    stop_ = true;
    sampler_.join();
    return std::max<std::uint64_t>(peak_, rss_anon_kib());
  }

 private:
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

fs::path output_path(std::size_t notes, const char* extension) {
  return scratch_home().root() / ("export-" + std::to_string(notes) + "." + extension);
}

// The folder exports write the folder named by the chosen path without its extension.
bool folder_export(const char* extension) { return std::string_view(extension) == "eml" || std::string_view(extension) == "msg"; }

fs::path written_output(const fs::path& chosen, const char* extension) {
  return folder_export(extension) ? fs::path(chosen).replace_extension() : chosen;
}

void remove_outputs(const fs::path& output) {
  std::error_code ec;
  fs::remove_all(output, ec);
  fs::remove(fs::path(output.string() + ".sha256.csv"), ec);
}

// The bytes of a file, or of every file of a folder.
std::uint64_t output_size(const fs::path& output) {
  if (fs::is_regular_file(output)) return fs::file_size(output);
  std::uint64_t total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(output)) total += entry.file_size();
  return total;
}

void run_export(benchmark::State& state, const char* extension) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  Opened& o = opened(notes);
  const fs::path chosen = output_path(notes, extension);
  const fs::path output = written_output(chosen, extension);
  std::uint64_t growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_outputs(output);
    o.dialogs.answer(chosen);
    ::malloc_trim(0);
    const std::uint64_t before = rss_anon_kib();
    AnonPeak peak;
    state.ResumeTiming();
    app::export_documents(o.app);
    state.PauseTiming();
    growth_kib = std::max(growth_kib, peak.finish() - before);
    if (!o.app.export_status || !o.app.export_status->succeeded) std::abort();
    state.ResumeTiming();
  }
  const auto output_bytes = static_cast<double>(output_size(output));
  state.counters["us_per_note"] = benchmark::Counter(static_cast<double>(notes) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["output_MiB"] = output_bytes / (1 << 20);
  state.counters["anon_growth_MiB"] = static_cast<double>(growth_kib) / 1024;
  state.counters["anon_growth_per_output"] = static_cast<double>(growth_kib) * 1024 / output_bytes;
}

void BM_ExportJsonLines(benchmark::State& state) { run_export(state, "jsonl"); }
void BM_ExportPst(benchmark::State& state) { run_export(state, "pst"); }
void BM_ExportEml(benchmark::State& state) { run_export(state, "eml"); }
void BM_ExportMsg(benchmark::State& state) { run_export(state, "msg"); }

// `cat` of the output the export case of the same size left behind.
void run_cat(benchmark::State& state, const char* extension) {
  const fs::path output = written_output(output_path(static_cast<std::size_t>(state.range(0)), extension), extension);
  if (!fs::exists(output)) {
    state.SkipWithError("run the export case first");
    return;
  }
  // A folder's files are read by one cat, as many as the shell passes at once.
  const std::string command = fs::is_directory(output) ? "cd \"$0\" && find . -type f -exec cat {} + > /dev/null"
                                                       : "cat \"$0\" > /dev/null";
  for (auto _ : state) {
    auto run = platform::run_process({"/bin/sh", {"-c", command, output.string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_size(output)));
}

void BM_CatJsonLines(benchmark::State& state) { run_cat(state, "jsonl"); }
void BM_CatPst(benchmark::State& state) { run_cat(state, "pst"); }
void BM_CatEml(benchmark::State& state) { run_cat(state, "eml"); }
void BM_CatMsg(benchmark::State& state) { run_cat(state, "msg"); }

BENCHMARK(BM_ExportJsonLines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatJsonLines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportPst)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatPst)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportEml)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatEml)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportMsg)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatMsg)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
