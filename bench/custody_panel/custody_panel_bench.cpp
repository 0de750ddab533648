// The CUSTODY LOG tool over a 100,000-entry log: one panel frame with the segment's parse cached
// (and, for comparison, parsed afresh as a frame without the cache would) against one plain read
// of the segment; the CSV filing copy against `cat` of the segment.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <fstream>
#include <string>

#include "custody/custody_panel.hpp"
#include "harness/gui_harness.hpp"
#include "platform/process.hpp"
#include "support/plain_read.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/theme.hpp"

namespace {

const std::string kEvidence(64, 'b');
constexpr std::size_t kEntries = 100'000;

// A bound log whose first segment holds kEntries entry lines after the open's own.
struct PreparedLog {
  test_support::ScratchHome home;
  custody::CustodyLog log;
  PreparedLog() {
    log.session_id = "0123456789ab";
    log.holder = "examiner";
    custody::bind_custody_log(log, kEvidence, "/cases/evidence.nsf");
    std::ofstream out(custody::make_custody_log_path(kEvidence), std::ios::binary | std::ios::app);
    for (std::size_t i = 0; i < kEntries; ++i) {
      out << "2026-01-01T00:00:00.000Z\t0123456789ab\tMARK\texaminer\t" << kEvidence
          << "\t/cases/evidence.nsf\t0x" << std::hex << (0x1000 + i) << std::dec
          << "\t0123456789ABCDEF0123456789ABCDEF, note " << i << "\n";
    }
  }
  std::filesystem::path segment() const { return custody::make_custody_log_path(kEvidence); }
};

PreparedLog& prepared() {
  static PreparedLog log;
  return log;
}

void draw_frames(benchmark::State& state, bool cached) {
  PreparedLog& prepared_log = prepared();
  gui_test::GuiHarness harness;
  harness.record_draws(false);
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  test_support::ScriptedFileDialogs dialogs;
  custody::CustodyPanelState panel;
  const auto frame = [&] {
    harness.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 800));
      ImGui::Begin("custody");
      custody::draw_custody_panel(palette, panel, prepared_log.log, dialogs);
      ImGui::End();
    });
  };
  frame();  // the first frame parses the segment
  for (auto _ : state) {
    if (!cached) panel.segments = custody::SegmentCache();
    frame();
  }
}

void BM_PanelFrameCached(benchmark::State& state) { draw_frames(state, true); }
BENCHMARK(BM_PanelFrameCached)->Unit(benchmark::kMillisecond);

void BM_PanelFrameParsingEveryFrame(benchmark::State& state) { draw_frames(state, false); }
BENCHMARK(BM_PanelFrameParsingEveryFrame)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheSegment(benchmark::State& state) {
  const auto segment = prepared().segment();
  for (auto _ : state) benchmark::DoNotOptimize(test_support::plain_read(segment));
  state.counters["segment_bytes"] = static_cast<double>(std::filesystem::file_size(segment));
}
BENCHMARK(BM_PlainReadOfTheSegment)->Unit(benchmark::kMillisecond);

void BM_CsvExport(benchmark::State& state) {
  PreparedLog& prepared_log = prepared();
  const auto segments = custody::existing_custody_segments(prepared_log.log);
  const auto target = prepared_log.home.root() / "copy.csv";
  for (auto _ : state) {
    test_support::ScriptedFileDialogs dialogs;
    dialogs.answer(target);
    custody::CustodyPanelState panel;
    const auto outcome = custody::export_custody_csv(panel, dialogs, prepared_log.log, segments);
    if (!outcome || outcome->failed) state.SkipWithError("the export failed");
  }
  state.counters["csv_bytes"] = static_cast<double>(std::filesystem::file_size(target));
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);

// The export's parts: the summaries (hash, seal check, entry count), then the CSV text.
void BM_CsvSummaries(benchmark::State& state) {
  const auto segments = custody::existing_custody_segments(prepared().log);
  for (auto _ : state) benchmark::DoNotOptimize(custody::summarize_custody_segments(segments));
}
BENCHMARK(BM_CsvSummaries)->Unit(benchmark::kMillisecond);

void BM_CsvText(benchmark::State& state) {
  const auto summaries = custody::summarize_custody_segments(custody::existing_custody_segments(prepared().log));
  for (auto _ : state) benchmark::DoNotOptimize(custody::render_custody_csv(summaries, "2026-01-01T00:00:00.000Z"));
}
BENCHMARK(BM_CsvText)->Unit(benchmark::kMillisecond);

// `cat SEGMENT > /dev/null`, the shell included.
void BM_CatOfTheSegment(benchmark::State& state) {
  const std::string command = "cat '" + prepared().segment().string() + "' > /dev/null";
  for (auto _ : state) {
    auto out = platform::run_process({"/bin/sh", {"-c", command}});
    if (!out.ok() || out->exit_code != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_CatOfTheSegment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
