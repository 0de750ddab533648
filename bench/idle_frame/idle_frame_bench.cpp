// CPU time of one frame of the idle window (no file open, pointer outside), drawn headless:
// App::update and the toolkit's frame, without a renderer.

#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/fonts.hpp"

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

// The memory an atlas holds: its texture (8-bit alpha) and the face data it keeps a copy of.
void count_atlas_memory(benchmark::State& state, const ImFontAtlas& atlas) {
  state.counters["atlas_width"] = atlas.TexWidth;
  state.counters["atlas_height"] = atlas.TexHeight;
  state.counters["atlas_texture_bytes"] = static_cast<double>(atlas.TexWidth) * atlas.TexHeight;
  double copied = 0;
  for (const ImFontConfig& cfg : atlas.ConfigData) copied += cfg.FontDataOwnedByAtlas ? cfg.FontDataSize : 0;
  state.counters["atlas_face_copies_bytes"] = copied;
}

// Program start: the App with its fonts baked into the atlas, its style and its settings.
void BM_AppStart(benchmark::State& state) {
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  test_support::ScriptedFileDialogs dialogs;
  for (auto _ : state) benchmark::DoNotOptimize(app::App::create(dialogs));
  count_atlas_memory(state, *ImGui::GetIO().Fonts);
}
// Making the characters of a note that first shows six scripts (about 40 new characters) in the
// body font, as its first frame does before drawing them.
void BM_GlyphsForScripts(benchmark::State& state) {
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  test_support::ScriptedFileDialogs dialogs;
  const app::App app = app::App::create(dialogs);
  constexpr const char* kScripts =
      "\u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u05E2\u05D1\u05E8\u05D9\u05EA \u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 "
      "\u8FD9\u662F\u4EEC\u8BF4\u8BDD \u30A8\u30E9\u30FC\u306E\u8868\u793A \uD55C\uAD6D\uC5B4";
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  for (auto _ : state) {
    state.PauseTiming();
    ui::install_fonts(atlas);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ui::request_glyphs(kScripts, ui::find_font(ui::Family::Proportional, 12)));
  }
  count_atlas_memory(state, atlas);
}
void BM_IdleFramePinnedRail(benchmark::State& state) { run_idle_frames(state, true); }

BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleFramePinnedRail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyphsForScripts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
