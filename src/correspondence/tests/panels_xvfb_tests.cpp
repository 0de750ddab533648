// Both panels in the real window under a virtual X server, with a corpus database open; the
// screenshots land in build/screenshots.

#include <gtest/gtest.h>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

using test_support::capture;

// Each screenshot waits on a result the app fills in by itself, so the test checks both flags and
// both files once the window loop has ended.
TEST(CorrespondenceWindow, ScreenshotsOfCommMapAndTimeline) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();
  bool map_shown = false, timeline_shown = false;
  int map_ready = -1, timeline_ready = -1;
  app::WindowHooks hooks;
  // Acts as a small state machine over frame numbers, and the flags it captures by reference must
  // outlive the window loop. The frame limit of 600 ends the run even when a result never appears,
  // and the expectations then fail.
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf");
      app.select_tool(app::Tool::CommMap);
      app.comm_map.docs_only = false;
    }
    if (map_ready < 0 && app.comm_map.graph) map_ready = frame;
    // A graph first seen at frame 7 is captured at frame 10.
    if (map_ready >= 0 && frame == map_ready + 3 && !map_shown) {
      capture(dir / "comm-map-hfinn.png");
      map_shown = true;
      app::open_evidence_file(app, corpus / "eviskum__MFAQS-notes__discuss.nsf");
      app.select_tool(app::Tool::Timeline);
      app.timeline.bin_size = correspondence::BinSize::Year;
    }
    // Waiting for map_shown keeps a histogram from being noted before the second database is
    // opened.
    if (map_shown && timeline_ready < 0 && app.timeline.histogram) timeline_ready = frame;
    if (timeline_ready >= 0 && frame == timeline_ready + 3) {
      capture(dir / "timeline-discuss.png");
      timeline_shown = true;
    }
    return !timeline_shown && frame < 600;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_TRUE(map_shown);
  EXPECT_TRUE(timeline_shown);
  EXPECT_TRUE(std::filesystem::exists(dir / "comm-map-hfinn.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "timeline-discuss.png"));
}

}  // namespace
