// Replay driver for fuzz targets in builds without libFuzzer: every seed file (or every file of a
// seed folder) is fed as it is and then in a fixed set of mutations (truncations, bit flips, byte
// overwrites with boundary values, chunk repeats), so hostile-input handling runs in every test run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t mutations_per_seed = 400;
constexpr std::size_t max_seed_bytes = std::size_t{64} << 20;

void run(const std::vector<std::uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

void replay(const std::vector<std::uint8_t>& seed, std::mt19937_64& rng) {
  run(seed);
  if (seed.empty()) return;
  static constexpr std::uint8_t boundary[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  for (std::size_t i = 0; i < mutations_per_seed; ++i) {
    std::vector<std::uint8_t> m = seed;
    const std::size_t pos = rng() % m.size();
    switch (i % 5) {
      case 0: m.resize(pos); break;
      case 1: m[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 2:
        for (std::size_t k = 0; k < 4 && pos + k < m.size(); ++k) m[pos + k] = boundary[rng() % std::size(boundary)];
        break;
      case 3: {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 64, m.size() - pos);
        m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), seed.begin() + static_cast<std::ptrdiff_t>(pos),
                 seed.begin() + static_cast<std::ptrdiff_t>(pos + len));
        break;
      }
      default:
        for (int k = 0; k < 8; ++k) m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
        break;
    }
    run(m);
  }
}

bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > max_seed_bytes) return false;
  std::ifstream in(path, std::ios::binary);
  out.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937_64 rng(20261217);
  std::size_t seeds = 0;
  std::vector<std::uint8_t> data;
  run({});
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      if (!read_file(f, data)) continue;
      replay(data, rng);
      ++seeds;
    }
  }
  std::printf("replayed %zu seeds with %zu mutations each\n", seeds, mutations_per_seed);
  return 0;
}
