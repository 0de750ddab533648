// The CUSTODY LOG and CONTAINER tools in the real window, with screenshots: the custody panel after
// seal, verify and time-stamp (from a loopback authority), and the container panel with a missing
// artifact and a verdict.

#include <gtest/gtest.h>

#include <fstream>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/tsa_responder.hpp"
#include "support/window_screenshot.hpp"

namespace {

namespace fs = std::filesystem;

// The work is spread over frames because a panel must be drawn with its new state before it can be
// captured. Frame 1 fills the custody panel, frame 6 captures it and fills the container panel,
// and frame 11 captures that one.
TEST(CustodyWindow, ScreenshotsOfTheCustodyAndContainerPanels) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  fs::create_directories(home.root() / "tsa");
  test_support::TsaResponder responder(home.root() / "tsa");
  fs::create_directories(home.app_data());
  // The authority's address has to be in the settings before the window starts. The temporary
  // stream closes at the end of the statement, so the line is on disk by then.
  std::ofstream(home.app_data() / "settings.ini") << "timestamp_authority_url=" << responder.url() << "\n";
  for (const char* name : {"report.html", "gone.eml"}) std::ofstream(home.root() / name) << name;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path dir = test_support::screenshot_dir();
  test_support::Screenshot custody_shot, container_shot;

  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, corpus / "HCL-TECH-SOFTWARE__domino-jnx__sample.nsf");
      app.select_tool(app::Tool::CustodyLog);
      // Sealing comes before the segments are listed, so that verification and the time-stamp work
      // on the log as sealed.
      custody::run_seal(app.custody_panel, app.custody);
      const auto segments = custody::existing_custody_segments(app.custody);
      custody::run_verify_all(app.custody_panel, segments);
      custody::run_timestamp(app.custody_panel, segments);
    }
    if (frame == 6) {
      custody_shot = test_support::capture(dir / "custody-panel.png");
      app::record_artifact(app.session_artifacts, home.root() / "report.html", custody::ArtifactKind::Report,
                           app.evidence_sha256);
      app::record_artifact(app.session_artifacts, home.root() / "gone.eml", custody::ArtifactKind::NoteExport,
                           app.evidence_sha256);
      // The file is removed only after it was recorded, so the session still lists an artifact
      // that is gone from disk when the container is built.
      fs::remove(home.root() / "gone.eml");
      dialogs.answer(home.root() / "bundle.zip");
      (void)custody::build_container(app.container_panel, dialogs, app.session_artifacts, app::container_panel_input(app));
      // The build used up the first answer. The verification opens a dialog of its own and is
      // given the same path, so it checks the bundle just written.
      dialogs.answer(home.root() / "bundle.zip");
      custody::verify_chosen_container(app.container_panel, dialogs);
      app.select_tool(app::Tool::Container);
    }
    if (frame == 11) container_shot = test_support::capture(dir / "container-panel.png");
    // Returning false ends the window loop, so frame 11 is the last.
    return frame < 11;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_EQ(custody_shot.width, 1280);
  ASSERT_EQ(container_shot.width, 1280);
  EXPECT_TRUE(fs::exists(dir / "custody-panel.png"));
  EXPECT_TRUE(fs::exists(dir / "container-panel.png"));
}

}  // namespace
