// Writing one 2 GiB member (a file made at run time and deleted afterwards) through our ZIP writer,
// the way the container copies an artifact (64 KiB reads into a streaming member), against
// `zip -6` of the same file (run under GNU time for its peak memory). Reports the time of each and the peak resident memory, which for our
// writer must stay flat: the member passes through fixed buffers, never through memory whole.
// TARNWICK_ZIP_BENCH_BYTES sets another size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shared/zip/writer.hpp"
#include "support/zip_reference_bench.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t member_bytes() {
  if (const char* env = std::getenv("TARNWICK_ZIP_BENCH_BYTES")) return std::strtoull(env, nullptr, 10);
  return std::uint64_t{2} << 30;
}

fs::path scratch;
fs::path input_path;

// Log-like text with numbers, interleaved with stretches of noise: deflate has real work to do.
void make_input(std::uint64_t size) {
  FILE* out = std::fopen(input_path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::vector<char> chunk;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size;) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (x % 4 == 0) {
        for (int i = 0; i < 32; ++i) chunk.push_back(static_cast<char>(x >> (i % 8 * 8)));
      } else {
        const std::string line = "2026-12-17T03:" + std::to_string(x % 60) + " note " + std::to_string(x % 100000) +
                                 " opened by examiner; status ok\n";
        chunk.insert(chunk.end(), line.begin(), line.end());
      }
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
    if (std::fwrite(chunk.data(), 1, n, out) != n) std::abort();
    written += n;
  }
  std::fclose(out);
}

long peak_rss_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

void BM_OurWriter(benchmark::State& state) {
  const fs::path output = scratch / "ours.zip";
  const long rss_before = peak_rss_kib(RUSAGE_SELF);
  std::uint64_t archive_size = 0;
  for (auto _ : state) {
    const int in = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) {
      state.SkipWithError("cannot open the benchmark files");
      return;
    }
    shared::zip::FdSink sink(out);
    shared::zip::Writer writer(sink, shared::zip::dos_time_from_utc({2026, 12, 17, 3, 0, 0}));
    std::array<std::byte, 65536> buffer{};
    bool ok = writer.begin_member("data/00_artifact.bin").ok();
    for (ssize_t n = 0; ok && (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      ok = writer.write(std::span(buffer).first(static_cast<std::size_t>(n))).ok();
    }
    ok = ok && writer.end_member().ok() && writer.finish().ok();
    archive_size = writer.bytes_written();
    ::close(in);
    ::close(out);
    if (!ok) state.SkipWithError("the writer failed");
  }
  state.counters["peak_rss_before_MiB"] = static_cast<double>(rss_before) / 1024.0;
  state.counters["peak_rss_after_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF)) / 1024.0;
  state.counters["archive_MiB"] = static_cast<double>(archive_size) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * member_bytes()));
  fs::remove(output);
}

void BM_ZipMinus6(benchmark::State& state) {
  test_support::benchmark_zip_minus_6(state, input_path, scratch / "zip6.zip", member_bytes());
}

BENCHMARK(BM_OurWriter)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ZipMinus6)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto dir = platform::create_private_temp_dir("zip-writer-bench-");
  if (!dir.ok()) return 1;
  scratch = *dir;
  input_path = scratch / "artifact.bin";
  make_input(member_bytes());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
