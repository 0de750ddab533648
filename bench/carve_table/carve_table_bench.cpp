// The CARVE view with 50,000 candidates (the result cap): one frame at the top of the table, one with
// a row selected halfway down (its detail card read once, then cached) and scrolled to it, and, for
// comparison, one frame of the same view with no candidates. A virtualised table draws only the
// rows in view, so the frames should cost about the same.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <optional>
#include <vector>

#include "carving/carve_panel.hpp"
#include "harness/gui_harness.hpp"
#include "support/carve_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/theme.hpp"

namespace {

constexpr char kHash[] = "7700000000000000000000000000000000000000000000000000000000000005";

// Evidence with one candidate record per 128 bytes, as many as the cap, and the rows the scan keeps.
struct Candidates {
  test_support::ScratchHome home;
  carving::CarvePanelInputs in;
  std::vector<carving::CarvedRow> rows;
  test_support::ScriptedFileDialogs dialogs;
  Candidates() {
    std::vector<std::uint8_t> file(carving::kMaxCarvedRows * 128 + 64, 0);
    std::vector<test_support::PlantedNote> notes;
    for (std::size_t i = 0; i < carving::kMaxCarvedRows; ++i) {
      notes.push_back({i * 128, test_support::plain_note(static_cast<std::uint32_t>(i + 1), 128)});
    }
    test_support::plant_notes(file, notes);
    rows.reserve(notes.size());
    for (const auto& planted : notes) {
      if (const auto candidate = nsf::validate_note_candidate(file, planted.offset)) {
        rows.push_back(carving::build_carved_row(planted.offset, *candidate));
      }
    }
    in.evidence = platform::make_file_bytes(std::move(file));
    in.evidence_sha256 = kHash;
    in.notes = std::make_shared<std::vector<nsf::NoteHeader>>();
    in.dialogs = &dialogs;
  }
};

Candidates& candidates() {
  static Candidates prepared;
  return prepared;
}

// All the candidates, or none.
void draw_frames(benchmark::State& state, std::size_t rows, std::optional<std::size_t> selected) {
  Candidates& c = candidates();
  gui_test::GuiHarness harness;
  harness.record_draws(false);
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  carving::CarveState carve;
  carve.checkpoint_looked_up = true;
  carve.carved_this_file = true;
  if (rows == c.rows.size()) carve.rows = c.rows;
  carve.stats = carving::CarveRunStats{c.in.evidence->bytes().size(), rows, 0, rows, 0, 1, false, false};
  carve.selected = selected;
  if (selected) carve.pending_scroll = static_cast<float>(*selected) * 18.0f;
  bool open = true;
  const auto frame = [&] {
    harness.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 800));
      ImGui::Begin("carve");
      carving::draw_carve_panel(palette, carve, open, c.in);
      ImGui::End();
    });
  };
  frame();  // the scroll is applied and the selected row's fields read
  frame();
  for (auto _ : state) frame();
  state.counters["rows"] = static_cast<double>(carve.rows.size());
}

void BM_CarveTableFrame50000Rows(benchmark::State& state) { draw_frames(state, carving::kMaxCarvedRows, std::nullopt); }
BENCHMARK(BM_CarveTableFrame50000Rows)->Unit(benchmark::kMicrosecond);

void BM_CarveTableFrame50000RowsSelectedHalfway(benchmark::State& state) {
  draw_frames(state, carving::kMaxCarvedRows, carving::kMaxCarvedRows / 2);
}
BENCHMARK(BM_CarveTableFrame50000RowsSelectedHalfway)->Unit(benchmark::kMicrosecond);

void BM_CarveViewFrameWithoutCandidates(benchmark::State& state) { draw_frames(state, 0, std::nullopt); }
BENCHMARK(BM_CarveViewFrameWithoutCandidates)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
