#pragma once
// The `zip -6` reference run as a Google Benchmark body, shared by the benchmarks that write ZIP
// archives: reports zip's time, CPU, peak memory and archive size for the same input.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "support/zip_reference.hpp"

namespace test_support {

inline void benchmark_zip_minus_6(benchmark::State& state, const std::filesystem::path& input,
                                  const std::filesystem::path& output, std::uint64_t input_bytes) {
  ZipReference reference;
  for (auto _ : state) {
    auto run = run_zip_minus_6(input, output);
    if (!run.ok()) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    reference = *run;
  }
  state.counters["zip_peak_rss_MiB"] = reference.peak_rss_mib;
  state.counters["zip_cpu_s"] = reference.cpu_seconds;
  state.counters["archive_MiB"] = static_cast<double>(reference.archive_bytes) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

}  // namespace test_support
