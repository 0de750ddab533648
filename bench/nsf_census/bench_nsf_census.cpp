// The open diagnosis of a 2 GiB file against a plain read of it. The file is written to the
// temporary folder when the benchmark starts (a damaged header, then note records every 64 KiB
// across the whole file) and removed when it ends. The census reads at most its first 64 MiB.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "nsf/diagnosis.hpp"
#include "support/nsf_image.hpp"
#include "support/plain_read.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t file_bytes = 2ull << 30;
constexpr std::uint64_t record_spacing = 64 * 1024;

class CensusFile {
 public:
  CensusFile() : path_(fs::temp_directory_path() / ("tarnwick-bench-census-" + std::to_string(::getpid()) + ".nsf")) {
    test_support::NsfImage image(43);
    const auto record = image.note_record({0x20, 1, 0, 0, 0, 200, 1, {}});
    std::vector<char> chunk(record_spacing, 0);
    std::copy(record.begin(), record.end(), chunk.begin());
    std::ofstream out(path_, std::ios::binary);
    for (std::uint64_t at = 0; at < file_bytes; at += record_spacing) {
      chunk[0] = at == 0 ? 'M' : 0x04;  // the first record stands where the file header was
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    std::fprintf(stderr, "census file: %s, %llu bytes\n", path_.c_str(), static_cast<unsigned long long>(file_bytes));
  }
  ~CensusFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const CensusFile& census_file() {
  static const CensusFile file;
  return file;
}

std::uint64_t diagnose(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  void* map = ::mmap(nullptr, file_bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) std::abort();
  const auto d = nsf::diagnose_open_failure(nsf::Bytes(static_cast<const std::uint8_t*>(map), file_bytes));
  ::munmap(map, file_bytes);
  return d.census_valid;
}

void BM_PlainRead2GiB(benchmark::State& state) {
  const auto& file = census_file();
  for (auto _ : state) benchmark::DoNotOptimize(test_support::plain_read(file.path()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

void BM_Diagnose2GiB(benchmark::State& state) {
  const auto& file = census_file();
  std::uint64_t valid = 0;
  for (auto _ : state) valid = diagnose(file.path());
  state.counters["census_valid"] = static_cast<double>(valid);
}

BENCHMARK(BM_PlainRead2GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Diagnose2GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
