// The attachment inventory over a synthetic ODS 43 database of about 1 GiB: 16,384 documents, each
// with one stored 64 KiB attachment. The worker renders every body, hashes and sniffs every
// attachment and keeps only the rows; `openssl dgst -sha256` of the file is the reference for a
// pass that reads and hashes every byte. Anonymous memory (RssAnon) is reported before and after,
// so that growth with the rows (not with the content) shows. SAVE ALL LISTED of every row is timed
// against `cp -r` of the folder it wrote.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "attachments/attachments.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "platform/process.hpp"
#include "support/attachment_bench_database.hpp"
#include "support/scratch_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDocuments = 16'384;
constexpr std::size_t kAttachmentBytes = 64 * 1024;

const test_support::ScratchFile& bench_file() {
  static const test_support::ScratchFile file(
      "tarnwick-bench-attachments.nsf", test_support::build_attachment_bench_database(kDocuments, kAttachmentBytes));
  return file;
}

double rss_anon_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
  }
  return 0;
}

struct Loaded {
  attachments::SharedEvidence evidence;
  attachments::SharedNotes notes;
};

const Loaded& loaded() {
  static const Loaded evidence = [] {
    auto bytes = platform::load_file_bytes(bench_file().path());
    if (!bytes) std::abort();
    auto db = nsf::open_database((*bytes)->bytes());
    auto enumeration = nsf::enumerate_notes(*db);
    return Loaded{*bytes, std::make_shared<const std::vector<nsf::NoteHeader>>(enumeration->notes)};
  }();
  return evidence;
}

attachments::AttachmentScanFinished inventory() {
  auto [job, ends] = shared::make_worker_job<attachments::AttachmentScanEvent>();
  attachments::run_attachment_inventory_worker({std::move(ends), loaded().evidence, loaded().notes});
  std::optional<attachments::AttachmentScanFinished> finished;
  while (auto event = job.receiver().try_receive()) {
    if (auto* f = std::get_if<attachments::AttachmentScanFinished>(&*event)) finished = std::move(*f);
  }
  if (!finished) std::abort();
  return std::move(*finished);
}

void BM_OpensslDgst(benchmark::State& state) {
  const auto& file = bench_file();
  for (auto _ : state) {
    auto run = platform::run_process({"/usr/bin/openssl", {"dgst", "-sha256", file.path().string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_Inventory(benchmark::State& state) {
  loaded();
  ::malloc_trim(0);  // give back what building the fixture freed, so that growth shows
  const double before = rss_anon_mib();
  std::size_t rows = 0;
  double after = 0;
  for (auto _ : state) {
    const attachments::AttachmentScanFinished finished = inventory();
    if (finished.total_bytes != kDocuments * kAttachmentBytes) std::abort();
    rows = finished.rows.size();
    after = std::max(after, rss_anon_mib());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_file().size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rss_anon_before_MiB"] = before;
  state.counters["rss_anon_after_MiB"] = after;
}

fs::path scratch_folder(const char* name) {
  const fs::path folder = platform::temp_dir() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void BM_SaveAllListed(benchmark::State& state) {
  const attachments::AttachmentScanFinished finished = inventory();
  std::vector<std::size_t> listed(finished.rows.size());
  for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = i;
  const fs::path folder = scratch_folder("tarnwick-bench-saved");
  std::uint64_t written = 0;
  for (auto _ : state) {
    const auto outcome = attachments::save_all_listed(loaded().evidence->bytes(), *loaded().notes, finished.rows,
                                                      listed, folder, {});
    if (outcome.is_error) std::abort();
    written = finished.total_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
  state.counters["files"] = static_cast<double>(finished.rows.size());
}

void BM_CpOfTheSavedFiles(benchmark::State& state) {
  const fs::path source = platform::temp_dir() / ("tarnwick-bench-saved-" + std::to_string(::getpid()));
  const fs::path target = scratch_folder("tarnwick-bench-copied");
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(source)) bytes += entry.file_size();
  for (auto _ : state) {
    auto run = platform::run_process({"/bin/sh", {"-c", "cp \"$1\"/* \"$2\"/ && sync -f \"$2\"", "sh", source.string(),
                                                   target.string()}});
    if (!run.ok() || run->exit_code != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  fs::remove_all(source);
  fs::remove_all(target);
}

BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Inventory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveAllListed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CpOfTheSavedFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
