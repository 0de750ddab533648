// The REPORT tool in the real window: the form filled in, a PDF report saved through the scripted
// dialog with the shell's bookkeeping, and screenshots of the panel with its outcome line and of the
// panel after another file was opened.

#include <gtest/gtest.h>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/report_view.hpp"
#include "support/corpus.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReportWindow, ScreenshotsAfterAReportIsSavedAndAfterASecondOpen) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path report = home.root() / "sample-report.pdf";
  test_support::Screenshot shot, reopened;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, corpus / "HCL-TECH-SOFTWARE__domino-jnx__sample.nsf");
      app.select_tool(app::Tool::Report);
      app.report_panel.form = {"Jane Examiner", "CASE-2026-17", "EV-004", "Received sealed.\nImaged at the lab."};
    }
    if (frame == 3) {
      dialogs.answer(report);
      const exports::ReportPanelInput input = app::report_panel_input(app);
      if (exports::generate_report(app.report_panel, input)) {
        app::CentralAction action;
        app::hand_back_report_outcome(app, action);
        app::carry_out_central_actions(app, std::move(action));
      }
    }
    if (frame == 8) {
      shot = test_support::capture(test_support::screenshot_dir() / "report-panel.png");
      // A second open: the typed case reference stays, the report line of the first file goes.
      app::open_evidence_file(app, corpus / "HCL-TECH-SOFTWARE__domino-jnx__knowndt.nsf");
      app.select_tool(app::Tool::Report);
    }
    if (frame == 12) reopened = test_support::capture(test_support::screenshot_dir() / "report-panel-second-open.png");
    return frame < 12;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(reopened.width, 1280);
  EXPECT_TRUE(fs::exists(report));
  EXPECT_TRUE(fs::exists(report.string() + ".sha256"));
}

}  // namespace
