// The REPORT tool drawn headless: the disabled button and its hint, GENERATE REPORT through the
// scripted save dialog, the outcome line, and what the shell records after each outcome.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "custody/chain_log.hpp"
#include "shared/utc_time.hpp"
#include "support/corpus.hpp"
#include "search/case_sources.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/search_database.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using gui_test::find_item;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A written text with what belongs to the run rather than to the evidence replaced by marks: times
// of writing (this year's), the session id, and the digests of files that hold such times (every
// SHA-256 but the evidence's; the PDF writes a digest as hex runs of its lines).
std::string without_session_marks(const std::string& text, const std::string& session_id, const std::string& evidence) {
  const std::string year = shared::format_utc_now().substr(0, 4);
  static const std::regex kRunMark(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)|D:\d{14}\S*|\d{8}T\d{6}Z|[0-9a-f]{64}|\([0-9a-f]{2,62}\) Tj)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), kRunMark), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    const std::string found = it->str();
    if (found == evidence || (found.find('T') != std::string::npos && found.find(year) == std::string::npos &&
                              !found.ends_with(") Tj"))) {
      out += found;  // the evidence's digest, a time of the evidence
    } else {
      out += "<run>";
    }
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  for (std::size_t at = 0; !session_id.empty() && (at = out.find(session_id, at)) != std::string::npos;) {
    out.replace(at, session_id.size(), "<session>");
  }
  return out;
}

// No per-user application data folder for the scope's length: the variables that name one are
// unset and the working folder, where per-user files then go, is `cwd`.
class NoAppDataFolder {
 public:
  explicit NoAppDataFolder(const fs::path& cwd) : previous_cwd_(fs::current_path()) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    fs::create_directories(cwd);
    fs::current_path(cwd);
  }
  ~NoAppDataFolder() {
    fs::current_path(previous_cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
    }
  }
  NoAppDataFolder(const NoAppDataFolder&) = delete;
  NoAppDataFolder& operator=(const NoAppDataFolder&) = delete;

 private:
  static constexpr const char* kNames[] = {"APPDATA", "XDG_DATA_HOME", "HOME"};
  fs::path previous_cwd_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ReportPanel, WithoutNotesTheButtonIsDisabledWithItsHint) {
  gui_test::GuiHarness harness;
  const ui::Palette palette = ui::make_palette(ui::Theme::Dark);
  exports::ReportPanelState state;
  test_support::ScriptedFileDialogs dialogs;
  const exports::ReportPanelInput input{false, std::nullopt, &dialogs, {}, {}};
  const ui::DrawTrace& trace = harness.frame([&] {
    ImGui::Begin("report");
    exports::draw_report_panel(palette, state, input);
    ImGui::End();
  });
  const ui::TracedItem* button = find_item(trace, "GENERATE REPORT");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->enabled);
  EXPECT_NE(find_item(trace, "Open an NSF with enumerated notes first."), nullptr);
  harness.click(*button, [&] {
    ImGui::Begin("report");
    exports::draw_report_panel(palette, state, input);
    ImGui::End();
  });
  EXPECT_TRUE(dialogs.asked().empty());
  EXPECT_FALSE(state.last_outcome);
}

class ReportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<test_support::SearchNote> notes(2);
    notes[0] = {1, {{1, "Invoice"}}, "Please pay.", {}};
    notes[1] = {1, {{1, "Lunch"}}, "", {}};
    const auto bytes = test_support::build_search_database(notes);
    evidence_ = home_.root() / "mail.nsf";
    std::ofstream(evidence_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    app::open_evidence_file(app_, evidence_);
    ASSERT_TRUE(app_.database_loaded());
    app_.select_tool(app::Tool::Report);
    // The open's notice joins the top panel in the next frame; the layout is settled after two.
    frame();
    frame();
  }

  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& generate(const fs::path& answer) {
    dialogs_.answer(answer);
    const ui::TracedItem* item = find_item(harness_.last(), "GENERATE REPORT");
    EXPECT_NE(item, nullptr);
    const ui::TracedItem copy = item ? *item : ui::TracedItem{};
    harness_.click(copy, body());
    return frame();
  }
  std::vector<custody::CustodyEntry> entries(const std::string& action) const {
    std::vector<custody::CustodyEntry> found;
    for (auto& entry : custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256))) {
      if (entry.action == action) found.push_back(std::move(entry));
    }
    return found;
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_ = app::App::create(dialogs_);
  fs::path evidence_;
};

TEST_F(ReportWindow, TheChosenNamePicksTheFormat) {
  struct Case {
    const char* name;
    bool pdf;
  };
  for (const Case& c : {Case{"Report.PDF", true}, Case{"report.htm", false}, Case{".pdf", false}, Case{"noextension", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path target = home_.root() / c.name;
    const ui::DrawTrace& trace = generate(target);
    EXPECT_EQ(dialogs_.asked().back().request.file_name, "mail-report.html");
    EXPECT_EQ(dialogs_.asked().back().request.title, "Save examination report (extension picks the format)");
    const std::string written = read_text(target);
    EXPECT_EQ(written.starts_with("%PDF-1.3"), c.pdf);
    EXPECT_EQ(written.starts_with("<!doctype html>"), !c.pdf);
    EXPECT_TRUE(fs::exists(target.string() + ".sha256"));
    const ui::TracedItem* line = find_item(trace, "\u25CF Report written to " + target.string() + " (with .sha256 sidecar)");
    ASSERT_NE(line, nullptr);
  }
  EXPECT_EQ(entries("REPORT").size(), 4u);
}

TEST_F(ReportWindow, CancelRecordsNothing) {
  dialogs_.cancel();
  const ui::TracedItem* item = find_item(harness_.last(), "GENERATE REPORT");
  ASSERT_NE(item, nullptr);
  harness_.click(*item, body());
  frame();
  EXPECT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_FALSE(app_.report_panel.last_outcome);
  EXPECT_TRUE(entries("REPORT").empty());
  EXPECT_TRUE(entries("REPORT_FAILED").empty());
  EXPECT_TRUE(app_.session_artifacts.empty());
}

TEST_F(ReportWindow, AFolderThatIsAFileFailsWithAnEmptyTarget) {
  const fs::path blocker = home_.root() / "blocker";
  std::ofstream(blocker) << "x";
  const ui::DrawTrace& trace = generate(blocker / "r.html");
  const auto failed = entries("REPORT_FAILED");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "");
  EXPECT_EQ(failed[0].detail.rfind("write report: ", 0), 0u) << failed[0].detail;
  ASSERT_NE(find_item(trace, "\u26A0 " + failed[0].detail), nullptr);
  EXPECT_TRUE(app_.session_artifacts.empty());
}

TEST_F(ReportWindow, TwoSavesToOnePathListEachArtifactOnce) {
  const fs::path target = home_.root() / "case.html";
  generate(target);
  generate(target);
  EXPECT_EQ(entries("REPORT").size(), 2u);
  ASSERT_EQ(app_.session_artifacts.size(), 2u);
  EXPECT_EQ(app_.session_artifacts[0].path, target);
  EXPECT_EQ(app_.session_artifacts[1].path, fs::path(target.string() + ".sha256"));
  // The second report lists the first one and its sidecar, hashed as they stood.
  const std::string html = read_text(target);
  EXPECT_NE(html.find("<tr><td>case.html</td><td>Report</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>case.html.sha256</td><td>AttachmentManifest</td>"), std::string::npos);
}

TEST_F(ReportWindow, TheEvidenceIsRefusedAsTarget) {
  const std::string before = read_text(evidence_);
  generate(evidence_);
  EXPECT_EQ(read_text(evidence_), before);
  const auto failed = entries("REPORT_FAILED");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].detail, "write report: the chosen file is the evidence file");
}

TEST_F(ReportWindow, WithoutARegisterFolderEachReportRecordsTheFailureFirst) {
  const NoAppDataFolder no_app_data(home_.root() / "cwd");
  app_.report_panel.form.case_reference = "Case-9";
  frame();
  const fs::path first = home_.root() / "first.html", second = home_.root() / "second.html";
  generate(first);
  generate(second);
  EXPECT_TRUE(fs::exists(first)) << "the report goes on";
  EXPECT_TRUE(fs::exists(second));
  std::vector<std::vector<std::string>> recorded;
  for (const auto& entry : custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256))) {
    if (entry.action.starts_with("CASE_REGISTER") || entry.action == "REPORT") {
      recorded.push_back({entry.action, entry.target, entry.detail});
    }
  }
  const std::vector<std::string> failed = {"CASE_REGISTER_FAILED", "Case-9", "a register needs a case reference"};
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0], failed);
  EXPECT_EQ(recorded[1][0], "REPORT");
  EXPECT_EQ(recorded[1][1], first.string());
  EXPECT_EQ(recorded[2], failed);
  EXPECT_EQ(recorded[3][1], second.string());

  // A report that fails records the register's failure first as well.
  const fs::path blocker = home_.root() / "blocker";
  std::ofstream(blocker) << "x";
  generate(blocker / "r.html");
  const auto all = custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256));
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{all[all.size() - 2].action, all[all.size() - 2].target, all[all.size() - 2].detail}),
            failed);
  EXPECT_EQ(all.back().action, "REPORT_FAILED");
}

// With a register folder and a case reference, a report that fails still writes the register,
// recorded before the failure, without marking the evidence reported; a written report afterwards
// marks it.
TEST_F(ReportWindow, AFailedReportWritesTheCaseRegisterFirst) {
  app_.report_panel.form.case_reference = "Case-9";
  frame();
  const fs::path register_file = *search::make_case_register_path("Case-9");
  const fs::path blocker = home_.root() / "blocker";
  std::ofstream(blocker) << "x";
  struct Failure {
    const char* name;
    std::function<void()> answer;
    std::string detail_start;
  };
  const std::vector<Failure> failures = {
      {"save dialog", [this] { dialogs_.fail("no display"); }, "save dialog: no display"},
      {"unwritable path", [&] { dialogs_.answer(blocker / "r.html"); }, "write report: "},
      {"evidence changed", [this] {
         std::ofstream(evidence_, std::ios::binary | std::ios::app) << "appended after the open";
         dialogs_.answer(home_.root() / "r.html");
       },
       "evidence file changed since it was opened (size "},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    fs::remove(register_file);
    failure.answer();
    const ui::TracedItem* item = find_item(harness_.last(), "GENERATE REPORT");
    ASSERT_NE(item, nullptr);
    harness_.click(ui::TracedItem(*item), body());
    frame();
    std::vector<custody::CustodyEntry> recorded;
    for (auto& entry : custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256))) {
      if (entry.action.starts_with("CASE_REGISTER") || entry.action.starts_with("REPORT")) recorded.push_back(entry);
    }
    ASSERT_GE(recorded.size(), 2u);
    const custody::CustodyEntry& registered = recorded[recorded.size() - 2];
    EXPECT_EQ(registered.action, "CASE_REGISTER");
    EXPECT_EQ(registered.target, register_file.string());
    EXPECT_EQ(recorded.back().action, "REPORT_FAILED");
    EXPECT_EQ(recorded.back().detail.rfind(failure.detail_start, 0), 0u) << recorded.back().detail;
    ASSERT_TRUE(fs::exists(register_file));
    const auto stored = search::parse_case_register(read_text(register_file));
    ASSERT_TRUE(stored);
    const search::Source& source = stored->sources.at(app_.evidence_sha256);
    EXPECT_TRUE(source.coverage.enumerated);
    EXPECT_FALSE(source.coverage.reported) << "a failed report is not a report";
  }
  EXPECT_FALSE(fs::exists(home_.root() / "r.html"));
  EXPECT_TRUE(app_.session_artifacts.empty());
}

TEST_F(ReportWindow, TheTypedCaseReferenceSelectsTheRegister) {
  app_.report_panel.form.case_reference = "  Case-9  ";
  frame();
  ASSERT_TRUE(app_.report_register.shown);
  EXPECT_EQ(app_.report_register.shown->first, "Case-9");
  const fs::path target = home_.root() / "r.html";
  generate(target);
  const std::string html = read_text(target);
  EXPECT_NE(html.find("<h2>Case sources</h2>"), std::string::npos);
  EXPECT_EQ(entries("CASE_REGISTER").size(), 1u);
  const auto stored = search::parse_case_register(read_text(*search::make_case_register_path("Case-9")));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->sources.at(app_.evidence_sha256).coverage.reported);
}

// A second open clears the report line and what described the earlier evidence (its reference and
// the notes on it); the examiner and the typed case reference stay.
TEST_F(ReportWindow, AnOpenClearsTheReportLineAndKeepsTheCaseReference) {
  app_.report_panel.form = {"Jane Examiner", "Case-9", "EV-1", "Seized at the office."};
  const fs::path target = home_.root() / "first-report.html";
  const std::string line = "\u25CF Report written to " + target.string() + " (with .sha256 sidecar)";
  ASSERT_NE(find_item(generate(target), line), nullptr);

  const fs::path second = home_.root() / "second.nsf";
  fs::copy_file(evidence_, second);
  std::ofstream(second, std::ios::binary | std::ios::app) << "another file";
  app::open_evidence_file(app_, second);
  app_.select_tool(app::Tool::Report);
  const ui::DrawTrace& trace = frame();
  ASSERT_NE(find_item(trace, "GENERATE REPORT"), nullptr);
  for (const ui::TracedItem& item : trace.items) {
    EXPECT_EQ(item.text.find("Report written to"), std::string::npos) << item.text;
  }
  EXPECT_FALSE(app_.report_panel.last_outcome);
  EXPECT_EQ(app_.report_panel.form.case_reference, "Case-9");
  EXPECT_EQ(app_.report_panel.form.examiner, "Jane Examiner");
  EXPECT_EQ(app_.report_panel.form.evidence_reference, "");
  EXPECT_EQ(app_.report_panel.form.notes, "");
}

// What is written never follows the display zone: under every choice (UTC, Tokyo, the machine's own,
// Paris, a stored text that names no entry) the JSON Lines export, the HTML and the PDF report and the
// custody entries of a mail database whose times are stored at several offsets are the same, once
// their own times of writing and the session's identity are set aside.
TEST(ReportDisplayZone, WrittenFilesAreTheSameUnderEveryChoice) {
  REQUIRE_CORPUS(corpus);
  const fs::path evidence = corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf";
  std::optional<std::vector<std::string>> first;
  test_support::ScratchHome home;  // one folder, emptied for each run, so that every path is the same
  const fs::path out = home.root() / "out";
  for (const char* choice : {"UTC", "Asia/Tokyo", "", "Europe/Paris", "utc"}) {
    for (const char* folder : {"appdata", "localappdata", "out"}) fs::remove_all(home.root() / folder);
    fs::create_directories(out);
    gui_test::GuiHarness harness;
    test_support::ScriptedFileDialogs dialogs;
    app::App app = app::App::create(dialogs);
    app.about.settings.display_timezone = choice;
    const auto body = [&app] { app.update({}); };
    harness.frame(body);
    app::open_evidence_file(app, evidence);
    app.list.documents_only = false;
    harness.frame(body);
    dialogs.answer(out / "notes.jsonl");
    app::export_documents(app);
    app.select_tool(app::Tool::Report);
    harness.frame(body);
    for (const char* name : {"report.html", "report.pdf"}) {
      dialogs.answer(out / name);
      const ui::TracedItem* button = find_item(harness.last(), "GENERATE REPORT");
      ASSERT_NE(button, nullptr);
      harness.click(*button, body);
      harness.frame(body);
    }
    std::vector<std::string> written;
    for (const char* name : {"notes.jsonl", "notes.jsonl.sha256.csv", "report.html", "report.pdf"}) {
      written.push_back(without_session_marks(read_text(out / name), app.custody.session_id, app.evidence_sha256));
    }
    std::string entries;
    for (const custody::CustodyEntry& entry : custody::read_custody_entries(custody::make_custody_log_path(app.evidence_sha256))) {
      entries += entry.action + "\t" + entry.target + "\t" + entry.detail + "\n";
    }
    written.push_back(without_session_marks(entries, app.custody.session_id, app.evidence_sha256));
    if (!first) {
      first = written;
      EXPECT_NE(written[0].find("-05:00"), std::string::npos);  // times stored at their own offsets
      continue;
    }
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], (*first)[i]) << choice << " file " << i;
  }
}

}  // namespace
