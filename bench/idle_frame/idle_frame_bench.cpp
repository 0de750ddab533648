// CPU time of one frame of the idle window (no file open, pointer outside), drawn headless:
// App::update and the toolkit's frame, without a renderer.

#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

void run_idle_frames(benchmark::State& state, bool rail_pinned) {
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  test_support::ScriptedFileDialogs dialogs;
  app::App app = app::App::create(dialogs);
  app.rail_pinned = rail_pinned;
  harness.record_draws(false);
  auto body = [&] { app.update({}); };
  for (int i = 0; i < 3; ++i) harness.frame(body);  // panels settle their sizes
  for (auto _ : state) harness.frame(body);
}

void BM_IdleFrame(benchmark::State& state) { run_idle_frames(state, false); }

// Program start: the App with its fonts baked into the atlas, its style and its settings.
void BM_AppStart(benchmark::State& state) {
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  test_support::ScriptedFileDialogs dialogs;
  for (auto _ : state) benchmark::DoNotOptimize(app::App::create(dialogs));
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  state.counters["atlas_width"] = atlas.TexWidth;
  state.counters["atlas_height"] = atlas.TexHeight;
}
void BM_IdleFramePinnedRail(benchmark::State& state) { run_idle_frames(state, true); }

BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleFramePinnedRail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
