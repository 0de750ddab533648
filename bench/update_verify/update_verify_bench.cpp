// Verifying a 100 MiB update download while copying it beside the program (what the installer
// does before the swap), against `openssl dgst -sha256` of the same file on this machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shared/format.hpp"
#include "support/update.hpp"

namespace {

constexpr std::size_t kArtifactBytes = std::size_t{100} << 20;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path artifact;
  std::filesystem::path program;
  shared::Sha256Digest digest{};

  Fixture() {
    dir = *platform::create_private_temp_dir("tarnwick-bench-update-");
    artifact = dir / "download";
    program = dir / "tarnwick-rid-azorad";
    std::vector<std::uint8_t> bytes(kArtifactBytes);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(&bytes[i], &word, 8);
    }
    std::ofstream(artifact, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    digest = shared::sha256(std::span<const std::uint8_t>(bytes));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyWhileCopying(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    platform::UniqueFd fd(::open(f.artifact.c_str(), O_RDONLY | O_CLOEXEC));
    auto copy = support::copy_verified(fd.get(), f.digest, f.program);
    if (!copy.ok()) {
      state.SkipWithError(copy.error().message.c_str());
      return;
    }
    std::filesystem::remove(copy->path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArtifactBytes));
}

void BM_OpensslDgstSha256(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    platform::ProcessRequest request;
    request.program = "/usr/bin/openssl";
    request.arguments = {"dgst", "-sha256", f.artifact.string()};
    auto out = platform::run_process(request);
    if (!out.ok() || out->exit_code != 0) {
      state.SkipWithError("openssl dgst failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArtifactBytes));
}

BENCHMARK(BM_VerifyWhileCopying)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
