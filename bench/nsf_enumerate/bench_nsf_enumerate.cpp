// Enumeration speed on a large database: a synthetic ODS 43 file of 1.2 GiB and 1,048,576 notes
// (1,000,000 through direct RRV entries, the rest through summary buckets), written to the
// temporary folder when the benchmark starts and removed when it ends. Compares open_database +
// enumerate_notes over a fresh read-only mapping with a plain sequential read of the same file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "nsf/note.hpp"
#include "support/nsf_image.hpp"
#include "support/plain_read.hpp"
#include "support/scratch_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t direct_notes = 1'000'000;
constexpr std::size_t summarised_notes = 48'576;
constexpr std::uint32_t record_extra_bytes = 1100 - 100;  // records of 1,100 bytes, 1,280 apart

const test_support::ScratchFile& bench_file() {
  static const test_support::ScratchFile file("tarnwick-bench-nsf.nsf", [] {
    std::vector<test_support::PlannedNote> direct(direct_notes), summarised(summarised_notes);
    for (std::size_t i = 0; i < direct.size(); ++i) {
      direct[i].note_id = 8 + 4 * static_cast<std::uint32_t>(i);
      direct[i].extra_bytes = record_extra_bytes;
    }
    for (std::size_t i = 0; i < summarised.size(); ++i) {
      summarised[i].note_id = 0x0100'0000u + 4 * static_cast<std::uint32_t>(i);
      summarised[i].extra_bytes = 200;
    }
    const auto bytes = test_support::build_newer_database(43, direct, summarised);
    std::fprintf(stderr, "synthetic database: %zu bytes, %zu notes\n", bytes.size(), static_cast<std::size_t>(direct_notes + summarised_notes));
    return bytes;
  }());
  return file;
}

// Maps the file read-only, opens and enumerates it; returns the number of notes.
std::size_t open_and_enumerate(const fs::path& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) std::abort();
  std::size_t notes = 0;
  {
    auto db = nsf::open_database(nsf::Bytes(static_cast<const std::uint8_t*>(map), size));
    if (!db.ok()) std::abort();
    auto e = nsf::enumerate_notes(*db);
    if (!e.ok()) std::abort();
    notes = e->notes.size();
  }
  ::munmap(map, size);
  return notes;
}

void BM_PlainRead(benchmark::State& state) {
  const auto& file = bench_file();
  for (auto _ : state) benchmark::DoNotOptimize(test_support::plain_read(file.path()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_OpenEnumerate(benchmark::State& state) {
  const auto& file = bench_file();
  std::size_t notes = 0;
  for (auto _ : state) notes = open_and_enumerate(file.path(), file.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["notes_per_s"] =
      benchmark::Counter(static_cast<double>(notes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both in one iteration, so that the ratio compares runs under the same conditions.
void BM_EnumerateToReadRatio(benchmark::State& state) {
  const auto& file = bench_file();
  double read_s = 0, enumerate_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(test_support::plain_read(file.path()));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(open_and_enumerate(file.path(), file.size()));
    const auto t2 = std::chrono::steady_clock::now();
    read_s += std::chrono::duration<double>(t1 - t0).count();
    enumerate_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["read_s"] = read_s / static_cast<double>(state.iterations());
  state.counters["enumerate_s"] = enumerate_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = enumerate_s / read_s;
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenEnumerate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EnumerateToReadRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
