// The REPORT tool in the real window: the form filled in, a PDF report saved through the scripted
// dialog with the shell's bookkeeping, and screenshots of the panel with its outcome line and of the
// panel after another file was opened; the case sources of a report made after a second open.

#include <gtest/gtest.h>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "app/report_view.hpp"
#include "custody/chain_log.hpp"
#include "search/case_sources.hpp"
#include "support/corpus.hpp"
#include "support/export_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

namespace fs = std::filesystem;

// GENERATE REPORT with the save dialog answered by `target`, then the shell's bookkeeping.
void make_report(app::App& app, test_support::ScriptedFileDialogs& dialogs, const fs::path& target) {
  dialogs.answer(target);
  const exports::ReportPanelInput input = app::report_panel_input(app);
  if (exports::generate_report(app.report_panel, input)) {
    app::CentralAction action;
    app::hand_back_report_outcome(app, action);
    app::carry_out_central_actions(app, std::move(action));
  }
}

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
    if (frame == 3) make_report(app, dialogs, report);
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

// The Case sources section of an HTML report: its sentence and its table's rows.
struct CaseSourcesSection {
  std::string sentence;
  std::vector<std::string> rows;
};

CaseSourcesSection case_sources_of(const std::string& html) {
  CaseSourcesSection section;
  const std::size_t heading = html.find("<h2>Case sources</h2>");
  if (heading == std::string::npos) return section;
  const std::size_t open = html.find("<p>", heading) + 3;
  section.sentence = html.substr(open, html.find("</p>", open) - open);
  const std::size_t end = html.find("</table>", heading);
  for (std::size_t at = html.find("<tr><td>", heading); at < end; at = html.find("<tr><td>", at + 1)) {
    section.rows.push_back(html.substr(at, html.find("</tr>", at) - at));
  }
  return section;
}

// A case reference typed with one database open, a report on it, a second database opened and a
// report on that: the second report's case sources list both databases, as the register file and
// its CASE_REGISTER entry written with it do. The open cleared what described the first file. The
// first report is a file exported from the other database: the second lists no artifact.
TEST(ReportWindow, TheSecondReportListsEveryDatabaseItsRegisterHolds) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path first =
      test_support::write_file_bytes(home.root() / "first-mail.nsf", test_support::build_export_fixture());
  const fs::path second =
      test_support::write_file_bytes(home.root() / "second-mail.nsf", test_support::build_template_with_documents(6));
  const fs::path first_report = home.root() / "first-report.html";
  const fs::path second_report = home.root() / "second-report.html";
  std::optional<exports::ReportForm> form_after_open;
  std::string second_sha256;
  std::vector<custody::SessionArtifact> exported_before_second_report;
  test_support::Screenshot after_open, after_report;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, first);
      app.select_tool(app::Tool::Report);
      app.report_panel.form = {"Jane Examiner", "CASE-45", "EV-1", "Seized at the office."};
    }
    if (frame == 3) make_report(app, dialogs, first_report);
    if (frame == 5) {
      app::open_evidence_file(app, second);
      app.select_tool(app::Tool::Report);
      form_after_open = app.report_panel.form;
      second_sha256 = app.evidence_sha256;
    }
    if (frame == 8) {
      after_open = test_support::capture(test_support::screenshot_dir() / "report-form-after-second-open.png");
      exported_before_second_report = app.session_artifacts;
      make_report(app, dialogs, second_report);
    }
    if (frame == 11) after_report = test_support::capture(test_support::screenshot_dir() / "report-second-written.png");
    return frame < 11;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_EQ(after_open.width, 1280);
  ASSERT_EQ(after_report.width, 1280);

  ASSERT_TRUE(form_after_open);
  EXPECT_EQ(form_after_open->examiner, "Jane Examiner");
  EXPECT_EQ(form_after_open->case_reference, "CASE-45");
  EXPECT_EQ(form_after_open->evidence_reference, "");
  EXPECT_EQ(form_after_open->notes, "");

  // The first database's documents include a deletion stub; its report says so beside the count.
  EXPECT_NE(test_support::read_file_text(first_report).find("<tr><th>Documents</th><td>6 (1 deletion stub)</td></tr>"),
            std::string::npos);

  const std::string html = test_support::read_file_text(second_report);
  const CaseSourcesSection section = case_sources_of(html);
  EXPECT_EQ(section.sentence, "2 database(s) opened under case &quot;CASE-45&quot;, all of which were enumerated.");
  ASSERT_EQ(section.rows.size(), 2u);
  EXPECT_NE(section.rows[0].find("first-mail.nsf"), std::string::npos) << section.rows[0];
  EXPECT_NE(section.rows[1].find("second-mail.nsf"), std::string::npos) << section.rows[1];
  EXPECT_NE(section.rows[1].find("enumerated, reported"), std::string::npos) << "the report is of this database";
  EXPECT_EQ(html.find("EV-1"), std::string::npos) << "the first file's evidence reference";
  ASSERT_FALSE(exported_before_second_report.empty());
  EXPECT_EQ(exported_before_second_report.front().path, first_report);
  EXPECT_NE(html.find("<h2>Exported artifacts</h2>\n<p class=\"muted\">No artifacts were exported from this evidence "
                      "in this session.</p>"),
            std::string::npos);

  const fs::path register_file = *search::make_case_register_path("CASE-45");
  const auto stored = search::parse_case_register(test_support::read_file_text(register_file));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sources.size(), section.rows.size());
  EXPECT_TRUE(stored->sources.at(second_sha256).coverage.reported);
  std::vector<custody::CustodyEntry> registered;
  for (auto& entry : custody::read_custody_entries(custody::make_custody_log_path(second_sha256))) {
    if (entry.action == "CASE_REGISTER") registered.push_back(std::move(entry));
  }
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].target, register_file.string());
  EXPECT_EQ(registered[0].detail, search::summarize_case_register(*stored));
  EXPECT_EQ(registered[0].detail, "2 database(s) opened under case \"CASE-45\", all of which were enumerated.");
}

}  // namespace
