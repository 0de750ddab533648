// Builds a PST file of N messages of about 5 KB each (subject, sender, two recipients, a 4 KB body,
// an HTML body and a 1 KB attachment) and writes it out. Reports the time per message, the output
// size and the process's peak resident memory after the run, to be set against the output size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "platform/folders.hpp"
#include "pst/write_pst_file.hpp"

namespace {

namespace fs = std::filesystem;

pst::PstMessage sample_message(int i) {
  pst::PstMessage m;
  m.subject = "Quarterly figures, message " + std::to_string(i);
  m.sender_name = "Ann Sender";
  m.sender_address = "ann@example.org";
  m.recipients = {{"Bob Receiver", "bob@example.org", 1}, {"Cy Copy", "cy@example.org", 2}};
  m.body = std::string(2000, 'x') + std::to_string(i);  // 4 KB as UTF-16
  m.html_body = "<html><body><p>" + std::to_string(i) + "</p></body></html>";
  m.attachments = {{"notes.txt", pst::Bytes(1024, static_cast<std::uint8_t>(i))}};
  m.delivery_time = 133000000000000000ull + static_cast<std::uint64_t>(i);
  return m;
}

void BM_WritePstFile(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  auto dir = platform::create_private_temp_dir("pst-bench-");
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::uintmax_t size = 0;
  for (auto _ : state) {
    const fs::path path = *dir / "bench.pst";
    auto created = pst::create_pst_writer(path);
    if (!created.ok()) {
      state.SkipWithError("create_pst_writer failed");
      break;
    }
    pst::PstWriter writer = std::move(*created);
    const auto folder = pst::add_folder(writer, "Bench", std::nullopt);
    for (int i = 0; i < messages; ++i) {
      if (!pst::add_message(writer, *folder, sample_message(i)).ok()) state.SkipWithError("add_message failed");
    }
    if (!pst::write_pst_file(std::move(writer)).ok()) state.SkipWithError("write_pst_file failed");
    size = fs::file_size(path);
    fs::remove(path);
  }
  fs::remove_all(*dir);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["output_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["us_per_message"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_WritePstFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
