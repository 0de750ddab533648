// Screenshots of the window's layout under a virtual X server: a long wrapped field value, two
// notices at once, the coverage of a folder of similarly named databases and the comm map of a
// real database whose participants lie near every edge of the canvas.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "support/corpus.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"
#include "ui/draw_trace.hpp"

namespace {

using test_support::capture;
using test_support::Screenshot;
using test_support::screenshot_dir;

std::filesystem::path write_fixture(const test_support::ScratchHome& home,
                                    const test_support::ExportFixtureOptions& options = {}) {
  const std::filesystem::path path = home.root() / "fixture.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture(options);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

void select_memo(app::App& app) {
  for (std::size_t i = 0; i < app.note_list->size(); ++i) {
    if ((*app.note_list)[i].note_id == test_support::kMemoNote) app.list.selected_note = i;
  }
}

// Runs the window until `done` holds (or about 3,000 frames), then a few frames more, and saves the
// last one as `name`.
Screenshot shoot(const std::string& name, const std::function<void(app::App&)>& start,
                 const std::function<bool(app::App&)>& done) {
  test_support::ScriptedFileDialogs dialogs;
  Screenshot shot;
  int finished_at = -1;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) start(app);
    if (frame > 1 && finished_at < 0 && done(app)) finished_at = frame;
    if (finished_at >= 0 && frame == finished_at + 4) {
      shot = capture(screenshot_dir() / name);
      return false;
    }
    return frame < 3000;
  };
  EXPECT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_GE(finished_at, 0) << name;
  return shot;
}

TEST(LayoutWindow, NoteWithALongUpdatedByList) {
  test_support::ScratchHome home;
  std::vector<std::string> revisers;
  for (int i = 1; i <= 16; ++i) revisers.push_back("CN=Reviewer " + std::to_string(i) + "/OU=Finance/O=Acme Holdings");
  const std::filesystem::path evidence = write_fixture(home, {.updated_by = revisers});
  const Screenshot shot = shoot(
      "notes-long-field.png",
      [&](app::App& app) {
        app::open_evidence_file(app, evidence);
        select_memo(app);
      },
      [](app::App&) { return true; });
  EXPECT_EQ(shot.width, 1280);
}

TEST(LayoutWindow, TwoNoticesAtOnce) {
  test_support::ScratchHome home;
  const std::filesystem::path evidence = write_fixture(home);
  int step = 0;
  const Screenshot shot = shoot(
      "notices-two.png",
      [&](app::App& app) {
        app::open_evidence_file(app, evidence);
        select_memo(app);
        app.info_notice = "Saved " + (home.root() / "cases" / "2024-0173" / "exports" / "custodian-hfinn" /
                                      "single-notes" / "0x00000104-quarterly-figures.msg")
                                         .string();
      },
      [&](app::App& app) {
        // The warning comes a frame after the information notice, as a second action's would.
        if (++step == 2) {
          app.warning_notice = "Cannot open " +
                               (home.root() / "cases" / "2024-0173" / "evidence" / "custodian-hfinn" / "attachments" /
                                "notes-export-readme.txt")
                                   .string() +
                               " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.";
        }
        return step >= 2;
      });
  EXPECT_EQ(shot.width, 1280);
}

// A notice with room to spare, drawn whole (read from the frame's draw trace) before any database
// is open.
TEST(LayoutWindow, ANoticeThatFitsIsDrawnWhole) {
  ui::DrawTrace trace;
  bool whole = false;
  const Screenshot shot = shoot(
      "notice-whole.png",
      [&](app::App& app) {
        app.warning_notice = "Open an NSF first.";
        ui::set_draw_trace(&trace);
      },
      [&](app::App&) {
        for (const ui::TracedItem& item : trace.items) whole = whole || item.text == "\xE2\x9A\xA0  Open an NSF first.";
        trace.items.clear();
        return whole;
      });
  ui::set_draw_trace(nullptr);
  EXPECT_TRUE(whole);
  EXPECT_EQ(shot.width, 1280);
}

// The databases of one folder whose names share a long beginning.
TEST(LayoutWindow, CrossSearchCoverageOfSimilarlyNamedDatabases) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const std::filesystem::path folder = home.root() / "custodian-hcl";
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().filename().string().starts_with("HCL-TECH-SOFTWARE__")) {
      std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
  }
  const Screenshot shot = shoot(
      "cross-search-coverage.png",
      [&](app::App& app) {
        app.select_tool(app::Tool::CrossSearch);
        app.cross_search.open = true;
        search::add_database_folder(app.cross_search, folder);
        app.cross_search.query = "notes";
        search::start_cross_search(app.cross_search);
      },
      [](app::App& app) { return !app.cross_search.job && app.cross_search.status.has_value(); });
  EXPECT_EQ(shot.width, 1280);
}

// A real database whose six participants lie at the centre and near the left, right, top and bottom
// edges and the corners of the canvas, where the labels must stay inside.
TEST(LayoutWindow, CommMapWithParticipantsNearEveryEdge) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const std::filesystem::path database = corpus / "eviskum__MFAQS-notes__hfinn.nsf";
  const Screenshot shot = shoot(
      "comm-map-edges.png",
      [&](app::App& app) {
        app::open_evidence_file(app, database);
        app.select_tool(app::Tool::CommMap);
      },
      [](app::App& app) { return app.comm_map.graph.has_value() && !app.comm_map.receiver; });
  EXPECT_EQ(shot.width, 1280);
}

}  // namespace
