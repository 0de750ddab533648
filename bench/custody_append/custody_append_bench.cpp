// Appending one custody entry should cost the same whatever the segment's size: the segment that
// takes the entry is found by reading only its tail. Compared with reading the whole segment once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "custody/chain_log.hpp"
#include "shared/file_io.hpp"
#include "support/temp_env.hpp"

namespace {

const std::string kEvidence(64, 'b');

// A bound log whose first segment already holds about `bytes` of entry lines.
struct PreparedLog {
  test_support::ScratchHome home;
  custody::CustodyLog log;
  explicit PreparedLog(std::size_t bytes) {
    log.session_id = "0123456789ab";
    log.holder = "examiner";
    const auto path = custody::make_custody_log_path(kEvidence);
    std::filesystem::create_directories(path.parent_path());
    const std::string line = "2026-01-01T00:00:00.000Z\t0123456789ab\tMARK\texaminer\t" + kEvidence +
                             "\t/cases/evidence.nsf\t0x00001234\t0123456789ABCDEF0123456789ABCDEF\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    }
    out.close();
    custody::bind_custody_log(log, kEvidence, "/cases/evidence.nsf");
  }
};

void BM_AppendEntry(benchmark::State& state) {
  PreparedLog prepared(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    custody::append_custody_entry(prepared.log, "2026-01-01T00:00:01.000Z", "MARK", "0x00001234",
                                  "0123456789ABCDEF0123456789ABCDEF");
  }
  if (prepared.log.write_failures != 0) state.SkipWithError("entries could not be written");
}
BENCHMARK(BM_AppendEntry)->Arg(0)->Arg(50 << 20)->Unit(benchmark::kMicrosecond);

// What an append would cost if it read the whole 50 MB segment.
void BM_ReadWholeSegment(benchmark::State& state) {
  PreparedLog prepared(static_cast<std::size_t>(state.range(0)));
  const auto path = custody::make_custody_log_path(kEvidence);
  for (auto _ : state) {
    auto bytes = shared::read_whole_file(path, custody::kMaxSegmentBytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadWholeSegment)->Arg(50 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
