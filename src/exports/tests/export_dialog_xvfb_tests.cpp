// The document export through the real file dialog on a virtual display, answered with keys typed
// into GTK's file chooser (xdotool): the filter "One EML per note (folder)" with a bare name, or
// with the suggested name (whose extension the filter replaces), writes one EML per note into a
// folder with its manifest beside it; a typed ".jsonl" keeps JSON Lines whatever filter is picked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export_session.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using export_tests::ExportSession;
using export_tests::read_text;

// One xdotool command; its output, or the reason it failed.
base::Result<std::string> xdotool(std::vector<std::string> arguments) {
  platform::ProcessRequest request;
  request.program = "/usr/bin/xdotool";
  request.arguments = std::move(arguments);
  request.timeout = std::chrono::seconds(60);
  base::Result<platform::ProcessOutput> output = platform::run_process(request);
  if (!output.ok()) return base::fail(output.error());
  if (output->exit_code != 0) return base::fail("xdotool: " + output->standard_error);
  return output->standard_output;
}


// What an examiner does in the export's save dialog: waits for it, then the steps given (xdotool
// commands). When a step fails the dialog is cancelled, so that the export does not wait for it for
// ever.
base::Status<> in_the_save_dialog(const std::vector<std::vector<std::string>>& examiner_steps) {
  base::Result<std::string> window =
      xdotool({"search", "--sync", "--name", "^Export documents \\(extension picks the format\\)$"});
  if (!window.ok()) return base::fail(window.error());
  const std::string id = window->substr(0, window->find('\n'));
  std::vector<std::vector<std::string>> steps = {{"windowfocus", "--sync", id}};
  steps.insert(steps.end(), examiner_steps.begin(), examiner_steps.end());
  for (const std::vector<std::string>& step : steps) {
    if (base::Result<std::string> done = xdotool(step); !done.ok()) {
      (void)xdotool({"key", "--window", id, "Escape"});
      return base::fail(done.error());
    }
  }
  return base::Done{};
}

std::vector<std::string> keys(std::vector<std::string> names) {
  names.insert(names.begin(), {"key", "--delay", "50"});
  return names;
}

// Keys that move from the name field back to the filter list (past Save and Cancel) and pick its
// third filter, "One EML per note (folder)", then the keys `then` (alt+n returns to the name field).
std::vector<std::string> pick_eml_folder_filter_then(const std::vector<std::string>& then) {
  std::vector<std::string> names = {"shift+Tab", "shift+Tab", "shift+Tab", "Down", "Down"};
  names.insert(names.end(), then.begin(), then.end());
  return keys(names);
}

struct DialogRun {
  exports::ExportRun run;
  std::vector<std::string> recorded;
};

// The export of the session through the real dialog program, answered by the examiner's steps. The
// dialog starts in the current folder, which is the session's folder `out` while it runs.
DialogRun export_through_the_dialog(ExportSession& s, const fs::path& out,
                                    const std::vector<std::vector<std::string>>& examiner_steps) {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  EXPECT_NE(bin, nullptr) << "TARNWICK_BIN_DIR names the folder of the dialog program";
  if (bin == nullptr) return {};
  // GTK's settings and accessibility buses are not running on the virtual display.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  const fs::path was = fs::current_path();
  fs::create_directories(out);
  fs::current_path(out);
  base::Status<> examiner_done = base::Done{};
  std::thread examiner([&] { examiner_done = in_the_save_dialog(examiner_steps); });
  const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_file_dialogs(fs::path(bin) / "tarnwick-file-dialog");
  DialogRun result{s.run(app::make_export_request(s.app()), *dialogs), {}};
  examiner.join();
  fs::current_path(was);
  EXPECT_TRUE(examiner_done.ok()) << examiner_done.error();
  result.recorded = s.recorded;
  return result;
}

void expect_eml_folder(const DialogRun& d, const fs::path& folder, const fs::path& manifest) {
  ASSERT_TRUE(d.run.status && d.run.status->succeeded) << (d.run.status ? d.run.status->text : "no status");
  EXPECT_EQ(d.run.figures.format, exports::ExportFormat::Eml);
  EXPECT_EQ(d.run.status->path, folder.string());
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_regular_file(folder / "00001-00000104.eml"));
  const std::string text = read_text(manifest);
  EXPECT_NE(text.find("# conversion_target,RFC 5322 EML\n"), std::string::npos);
  ASSERT_FALSE(d.recorded.empty());
  EXPECT_TRUE(d.recorded.back().starts_with("EXPORT_MESSAGES|" + folder.string() + "|")) << d.recorded.back();
}

// A bare name typed under the EML folder filter takes the filter's extension.
TEST(ExportSaveDialog, BareNameUnderTheEmlFolderFilterWritesTheEmlFolderAndManifest) {
  ExportSession s;
  const fs::path out = s.out("exports");
  const DialogRun d = export_through_the_dialog(
      s, out,
      {pick_eml_folder_filter_then({"alt+n", "ctrl+a"}), {"type", "--delay", "20", (out / "case").string()},
       keys({"Return"})});
  expect_eml_folder(d, out / "case", out / "case.sha256.csv");
  EXPECT_FALSE(fs::exists(out / "case.eml"));
}

// Picking the EML folder filter turns the suggested "fixture.pst" into "fixture.eml": accepting the
// suggested name writes the EML folder, not a PST file.
TEST(ExportSaveDialog, ThePickedFilterReplacesTheSuggestedExtension) {
  ExportSession s;
  const fs::path out = s.out("exports");
  const DialogRun d = export_through_the_dialog(s, out, {pick_eml_folder_filter_then({"alt+n", "Return"})});
  expect_eml_folder(d, out / "fixture", out / "fixture.sha256.csv");
  EXPECT_FALSE(fs::exists(out / "fixture.pst"));
}

// An extension the examiner typed wins over the filter picked after it: ".jsonl" writes JSON Lines.
TEST(ExportSaveDialog, ATypedExtensionStillPicksTheFormat) {
  ExportSession s;
  const fs::path out = s.out("exports");
  const DialogRun d = export_through_the_dialog(
      s, out,
      {keys({"ctrl+a"}), {"type", "--delay", "20", "case.jsonl"}, pick_eml_folder_filter_then({"alt+n", "Return"})});
  ASSERT_TRUE(d.run.status && d.run.status->succeeded) << (d.run.status ? d.run.status->text : "no status");
  EXPECT_EQ(d.run.figures.format, exports::ExportFormat::JsonLines);
  EXPECT_EQ(d.run.status->path, (out / "case.jsonl").string());
  const std::string lines = read_text(out / "case.jsonl");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), '{');
  EXPECT_FALSE(fs::exists(out / "case.eml"));
  EXPECT_FALSE(fs::exists(out / "case"));
}

}  // namespace
