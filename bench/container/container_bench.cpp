// A verifiable container around one 2 GiB artifact (made at run time and deleted afterwards):
// writing it (hash pass, then a copy that hashes again while it deflates) and verifying it
// (each member hashed while it is inflated), against `zip -6` of the same file run under GNU time.
// Reports each time and the peak resident memory, which for the container must stay flat: the
// artifact passes through 64 KiB buffers and is never held whole. TARNWICK_CONTAINER_BENCH_BYTES
// sets another size (at most 4,294,967,295, the largest member without ZIP64).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "custody/container.hpp"
#include "platform/folders.hpp"
#include "support/zip_reference_bench.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t artifact_bytes() {
  if (const char* env = std::getenv("TARNWICK_CONTAINER_BENCH_BYTES")) return std::strtoull(env, nullptr, 10);
  return std::uint64_t{2} << 30;
}

fs::path scratch;
fs::path artifact_path;
fs::path container_path;

// An export-like CSV: rows of ids, hashes and sizes from a linear congruential sequence, so that
// deflate finds repeats but no long runs.
void make_artifact(std::uint64_t size) {
  FILE* out = std::fopen(artifact_path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::string block;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  char row[160];
  for (std::uint64_t written = 0; written < size;) {
    block.clear();
    while (block.size() < (4u << 20)) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const int n = std::snprintf(row, sizeof row, "0x%08llX,%016llx%016llx,%llu,Document,attachment-%llu.pdf\r\n",
                                  static_cast<unsigned long long>(state >> 32), static_cast<unsigned long long>(state),
                                  static_cast<unsigned long long>(state * 31), static_cast<unsigned long long>(state % 9999991),
                                  static_cast<unsigned long long>(state % 977));
      block.append(row, static_cast<std::size_t>(n));
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    if (std::fwrite(block.data(), 1, n, out) != n) std::abort();
    written += n;
  }
  if (std::fclose(out) != 0) std::abort();
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_WriteContainer(benchmark::State& state) {
  const auto key = custody::session_signing_key();
  if (!key.ok()) {
    state.SkipWithError("no signing key");
    return;
  }
  custody::ContainerRequest request{"0123456789ab", "/cases/evidence.nsf", std::string(64, 'e'), "1.2.89",
                                    {{custody::make_container_arcname(0, artifact_path), artifact_path,
                                      custody::ArtifactKind::NoteExport}},
                                    *key};
  const double before = peak_rss_mib();
  std::uint64_t archive_size = 0;
  for (auto _ : state) {
    const auto summary = custody::write_container(container_path, request);
    if (!summary.ok()) {
      state.SkipWithError(summary.error().c_str());
      return;
    }
    archive_size = summary->byte_size;
  }
  state.counters["peak_rss_before_MiB"] = before;
  state.counters["peak_rss_after_MiB"] = peak_rss_mib();
  state.counters["archive_MiB"] = static_cast<double>(archive_size) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artifact_bytes()));
}

void BM_VerifyContainer(benchmark::State& state) {
  const double before = peak_rss_mib();
  for (auto _ : state) {
    const std::string verdict = custody::verify_container(container_path);
    if (!verdict.starts_with("OK: ")) {
      state.SkipWithError(verdict.c_str());
      return;
    }
  }
  state.counters["peak_rss_before_MiB"] = before;
  state.counters["peak_rss_after_MiB"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artifact_bytes()));
}

void BM_ZipMinus6(benchmark::State& state) {
  test_support::benchmark_zip_minus_6(state, artifact_path, scratch / "zip6.zip", artifact_bytes());
}

BENCHMARK(BM_WriteContainer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VerifyContainer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ZipMinus6)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto dir = platform::create_private_temp_dir("container-bench-");
  if (!dir.ok()) return 1;
  scratch = *dir;
  artifact_path = scratch / "export.csv";
  container_path = scratch / "container.zip";
  make_artifact(artifact_bytes());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
