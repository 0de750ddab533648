// Rebuilding the allocation maps of files of growing size: the walk of both B-trees, the marking of
// every page and block and the writing of the map pages, with the file held in memory so that disk
// speed does not blur the shape. The fitted complexity is reported over the file's 512-byte pages.

#include <benchmark/benchmark.h>

#include <map>

#include "pst/pst_file.hpp"
#include "support/pst_ndb_image.hpp"

namespace {

// Accepts and drops what is written: only the rebuild itself is measured.
class DiscardingSink final : public pst::ByteSink {
 public:
  pst::IoStatus write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return base::Done{};
  }
  pst::IoStatus seek(std::uint64_t) override { return base::Done{}; }
  pst::IoStatus flush() override { return base::Done{}; }
  std::uint64_t written = 0;
};

const std::vector<std::uint8_t>& image_of(std::uint64_t mebibytes) {
  static std::map<std::uint64_t, std::vector<std::uint8_t>> images;
  auto& image = images[mebibytes];
  if (image.empty()) image = *test_support::build_ndb_image(test_support::synthetic_nodes(mebibytes << 20, true));
  return image;
}

void BM_RebuildAllocationMaps(benchmark::State& state) {
  const auto& image = image_of(static_cast<std::uint64_t>(state.range(0)));
  pst::MemorySource header_source(image);
  const auto header = *pst::read_pst_header(header_source);
  for (auto _ : state) {
    auto file = pst::make_pst_file({std::make_unique<DiscardingSink>(), std::make_unique<pst::MemorySource>(image), header,
                                    pst::IoError{}});
    auto began = file->begin_write();
    if (!began.ok()) state.SkipWithError(began.error().text.c_str());
  }
  const auto pages = static_cast<std::int64_t>(image.size() / 512);
  state.SetComplexityN(pages);
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
}

BENCHMARK(BM_RebuildAllocationMaps)->RangeMultiplier(2)->Range(16, 256)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
