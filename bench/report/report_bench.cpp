// GENERATE REPORT over a large session: the evidence is hashed again and every listed artifact is
// read and hashed as the report is built, so the report costs about one hash of all those bytes.
// Each iteration times `sha256sum` of the evidence and the artifacts (the same bytes) and reports
// the ratio of the wall times; `openssl dgst -sha256` of the same files, which uses the processor's
// SHA instructions as the report's hashing does, is timed beside it. Memory: the process's anonymous memory right after the open and its
// peak while the report is made (the peak resident size is reset before the report), which must
// stay flat: neither the evidence nor an artifact is copied into memory to be hashed.
//
// The evidence is a synthetic ODS 43 database of 200,000 notes of 10,737 bytes (2 GiB); the
// artifacts are four files of 256 MiB. All are written to the temporary folder when the benchmark
// starts and removed when it ends.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app/central_view.hpp"
#include "app/open_evidence.hpp"
#include "app/report_view.hpp"
#include "platform/process.hpp"
#include "support/nsf_image.hpp"
#include "support/process_memory.hpp"
#include "support/scratch_file.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNotes = 200'000;
constexpr std::uint32_t kRecordBytes = 10'737;
constexpr std::size_t kArtifacts = 4;
constexpr std::size_t kArtifactBytes = std::size_t{256} << 20;

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_ReportAgainstSha256sum(benchmark::State& state) {
  const bool pdf = state.range(0) == 1;
  test_support::ScratchHome home;
  std::optional<test_support::ScratchFile> evidence;
  {
    const std::vector<std::uint8_t> bytes = test_support::build_synthetic_database(kNotes, kRecordBytes);
    evidence.emplace("tarnwick-bench-report.nsf", bytes);
  }
  std::vector<std::string> hashed{evidence->path().string()};
  {
    std::vector<char> chunk(std::size_t{16} << 20);
    for (std::size_t i = 0; i < kArtifacts; ++i) {
      const fs::path path = home.root() / ("export-" + std::to_string(i) + ".pst");
      std::ofstream out(path, std::ios::binary);
      for (std::size_t written = 0; written < kArtifactBytes; written += chunk.size()) {
        std::fill(chunk.begin(), chunk.end(), static_cast<char>('a' + i + written / chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      hashed.push_back(path.string());
    }
  }
  std::fprintf(stderr, "synthetic evidence: %zu bytes; artifacts: %zu x %zu bytes\n", evidence->size(), kArtifacts,
               kArtifactBytes);
  // Once through, so that both sides read the files from the page cache.
  if (!platform::run_process({"/usr/bin/sha256sum", hashed}).ok()) std::abort();

  test_support::ScriptedFileDialogs dialogs;
  app::App app = app::App::create_state(dialogs);
  app::open_evidence_file(app, evidence->path());
  if (!app.enumeration) std::abort();
  for (std::size_t i = 1; i < hashed.size(); ++i) {
    app::record_artifact(app.session_artifacts, hashed[i], custody::ArtifactKind::NoteExport, app.evidence_sha256);
  }
  const std::uint64_t rss_after_open = test_support::resident_anonymous_kib();
  const fs::path target = home.root() / (pdf ? "bench-report.pdf" : "bench-report.html");

  double report_seconds = 0, sha256sum_seconds = 0, openssl_seconds = 0;
  std::uint64_t peak_during_report = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto run = platform::run_process({"/usr/bin/sha256sum", hashed});
    if (!run.ok() || run->exit_code != 0) std::abort();
    sha256sum_seconds += seconds_since(started);
    started = std::chrono::steady_clock::now();
    std::vector<std::string> dgst{"dgst", "-sha256"};
    dgst.insert(dgst.end(), hashed.begin(), hashed.end());
    if (!platform::run_process({"/usr/bin/openssl", dgst}).ok()) std::abort();
    openssl_seconds += seconds_since(started);

    dialogs.answer(target);
    test_support::reset_peak_resident();
    const std::uint64_t resident_before = test_support::peak_resident_kib();
    started = std::chrono::steady_clock::now();
    const exports::ReportPanelInput input = app::report_panel_input(app);
    if (!exports::generate_report(app.report_panel, input)) std::abort();
    app::CentralAction action;
    app::hand_back_report_outcome(app, action);
    app::carry_out_central_actions(app, std::move(action));
    const double seconds = seconds_since(started);
    report_seconds += seconds;
    state.SetIterationTime(seconds);
    if (!std::holds_alternative<exports::ReportWritten>(*app.report_panel.last_outcome)) std::abort();
    // The peak can read below the size taken at the reset when pages were returned meanwhile.
    const std::uint64_t peak = test_support::peak_resident_kib();
    peak_during_report = std::max(peak_during_report, peak > resident_before ? peak - resident_before : 0);
    if (run->standard_output.find(app.evidence_sha256) == std::string::npos) std::abort();
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(evidence->size() + kArtifacts * kArtifactBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["hashed_mb"] = bytes / 1e6;
  state.counters["report_s"] = report_seconds / iterations;
  state.counters["sha256sum_s"] = sha256sum_seconds / iterations;
  state.counters["ratio"] = report_seconds / sha256sum_seconds;
  state.counters["openssl_s"] = openssl_seconds / iterations;
  state.counters["ratio_openssl"] = report_seconds / openssl_seconds;
  state.counters["rss_anon_after_open_kib"] = static_cast<double>(rss_after_open);
  state.counters["peak_growth_during_report_kib"] = static_cast<double>(peak_during_report);
}

BENCHMARK(BM_ReportAgainstSha256sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
