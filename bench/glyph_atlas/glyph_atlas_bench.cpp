// The font atlas, drawn headless (App::update and the toolkit's frame, without a renderer):
// - BM_StartToFirstCompleteFrame: the App with its fonts, then frames until one draws every
//   character it shows (no frame left due at once for characters drawn before they were made).
// - BM_OpenEveryJapaneseNote: JA-notebook12.ntf opened, then each note whose fields or body hold
//   Japanese text selected one after the other, each followed by its frames until one is complete;
//   the longest of those frames (the atlas update between frames included) and their total, and
//   the atlas at the end: its texture and the glyphs it holds.
// - BM_OpenNoteOfThousandsOfNewCharacters: a note whose body holds 3,000 ideographs never drawn
//   before, opened: the longest of its frames until one is complete.
// Times are the CPU time of the drawing thread, and for the frames after opening notes also the
// wall-clock time, which counts work the frame waits for on other threads. Run each benchmark in a
// process of its own (--benchmark_filter): characters asked for by one may persist into the next.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "harness/gui_harness.hpp"
#include "notes/note_detail.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "support/corpus.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"
#include "ui/fonts.hpp"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wall_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The frames drawn: CPU time of the drawing thread, and the longest frame's wall-clock time too,
// which also counts work on other threads the frame waits for.
struct Frames {
  int count = 0;
  double all = 0, longest = 0, longest_wall = 0;
};

// Frames until one is complete, added to `frames`.
void frames_until_complete(gui_test::GuiHarness& harness, app::App& app, Frames& frames) {
  for (int i = 0; i < 8; ++i) {
    const double started = cpu_seconds(), started_wall = wall_seconds();
    harness.frame([&] { app.update({}); });
    const double took = cpu_seconds() - started;
    frames.longest_wall = std::max(frames.longest_wall, wall_seconds() - started_wall);
    frames.longest = std::max(frames.longest, took);
    frames.all += took;
    ++frames.count;
    if (!ui::font_atlas_outdated(*ImGui::GetIO().Fonts)) break;
  }
}

// The App with a database open and its frames drawn until one is complete.
app::App open_settled(gui_test::GuiHarness& harness, test_support::ScriptedFileDialogs& dialogs,
                      const std::filesystem::path& file) {
  app::App app = app::App::create(dialogs);
  app::open_evidence_file(app, file);
  Frames frames;
  frames_until_complete(harness, app, frames);
  return app;
}

void count_frames(benchmark::State& state, const Frames& frames) {
  state.counters["frames"] = frames.count;
  state.counters["longest_frame_ms"] = frames.longest * 1e3;
  state.counters["longest_frame_wall_ms"] = frames.longest_wall * 1e3;
  state.counters["all_frames_ms"] = frames.all * 1e3;
}

void count_atlas(benchmark::State& state, const ImFontAtlas& atlas) {
  double glyphs = 0;
  for (const ImFont* font : atlas.Fonts) glyphs += font->Glyphs.Size;
  state.counters["atlas_glyphs"] = glyphs;
  state.counters["atlas_width"] = atlas.TexWidth;
  state.counters["atlas_height"] = atlas.TexHeight;
  state.counters["atlas_texture_bytes"] = static_cast<double>(atlas.TexWidth) * atlas.TexHeight;
  state.counters["atlas_rows_used"] = ui::font_atlas_statistics(atlas).used_height;
}

void BM_StartToFirstCompleteFrame(benchmark::State& state) {
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  harness.record_draws(false);
  test_support::ScriptedFileDialogs dialogs;
  Frames frames;
  for (auto _ : state) {
    app::App app = app::App::create(dialogs);
    frames_until_complete(harness, app, frames);
  }
  state.counters["frames"] = benchmark::Counter(frames.count, benchmark::Counter::kAvgIterations);
  count_atlas(state, *ImGui::GetIO().Fonts);
}

// Whether a text holds kana or CJK ideographs.
bool holds_japanese(std::string_view text) {
  for (std::size_t pos = 0; pos + 2 < text.size(); ++pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]), b1 = static_cast<unsigned char>(text[pos + 1]);
    // UTF-8 lead bytes E3 81..E3 83 (U+3040..U+30FF) and E4 B8..E9 BF (U+4E00..U+9FFF).
    if ((b0 == 0xE3 && b1 >= 0x81 && b1 <= 0x83) || (b0 >= 0xE4 && b0 <= 0xE9 && (b0 > 0xE4 || b1 >= 0xB8))) return true;
  }
  return false;
}

void BM_OpenEveryJapaneseNote(benchmark::State& state) {
  const auto corpus = test_support::corpus_dir();
  if (!corpus) {
    state.SkipWithError("NSF corpus not found (set NSF_CORPUS_DIR)");
    return;
  }
  const std::filesystem::path file = *corpus / "HCL-TECH-SOFTWARE__domino-notebook-ntf__JA-notebook12.ntf";
  test_support::ScratchHome home;
  gui_test::GuiHarness harness;
  harness.record_draws(false);
  test_support::ScriptedFileDialogs dialogs;
  for (auto _ : state) {
    app::App app = open_settled(harness, dialogs, file);
    // The notes to open, found as the note view reads them.
    std::vector<std::size_t> japanese;
    {
      const nsf::Database db = *nsf::open_database(app.evidence());
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        const nsf::NoteHeader& note = (*app.note_list)[i];
        const nsf::ItemTable table = nsf::read_item_table(db, note);
        const notes::NoteDetail detail = notes::build_note_detail(
            {note, table.items, *app.item_names, *app.item_kinds, nsf::read_note_body(db, note), {}});
        if (holds_japanese(detail.shown_characters)) japanese.push_back(i);
      }
    }
    Frames frames;
    for (const std::size_t index : japanese) {
      app.list.selected_note = index;
      frames_until_complete(harness, app, frames);
    }
    state.counters["notes_opened"] = static_cast<double>(japanese.size());
    count_frames(state, frames);
  }
  count_atlas(state, *ImGui::GetIO().Fonts);
}

void BM_OpenNoteOfThousandsOfNewCharacters(benchmark::State& state) {
  test_support::ScratchHome home;
  std::string body;
  for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
    body += ui::icon_text(c);  // the UTF-8 of the character
    if ((c - 0x4E00) % 60 == 59) body += '\n';
  }
  const std::vector<std::uint8_t> bytes =
      test_support::build_search_database({{1, {{1, "ideographs"}}, test_support::lmbcs_text(body), {}}});
  const std::filesystem::path file = home.root() / "ideographs.nsf";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  gui_test::GuiHarness harness;
  harness.record_draws(false);
  test_support::ScriptedFileDialogs dialogs;
  for (auto _ : state) {
    app::App app = open_settled(harness, dialogs, file);
    Frames frames;
    app.list.selected_note = 0;
    frames_until_complete(harness, app, frames);
    count_frames(state, frames);
  }
  count_atlas(state, *ImGui::GetIO().Fonts);
}

BENCHMARK(BM_StartToFirstCompleteFrame)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenEveryJapaneseNote)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenNoteOfThousandsOfNewCharacters)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
