// The document export through the real file dialog on a virtual display: keys typed into GTK's file
// chooser (xdotool) choose the filter "One EML per note (folder)" and a name without an extension,
// and the export writes one EML per note into a folder of that name with its manifest beside it.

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

// What an examiner does in the export's save dialog: waits for it, moves from the name field back
// to the filter list (past Save and Cancel), picks the third filter, types `name` and presses Enter.
// When a step fails the dialog is cancelled, so that the export does not wait for it for ever.
base::Status<> choose_eml_folder_filter_and_type(const fs::path& name) {
  base::Result<std::string> window =
      xdotool({"search", "--sync", "--name", "^Export documents \\(extension picks the format\\)$"});
  if (!window.ok()) return base::fail(window.error());
  const std::string id = window->substr(0, window->find('\n'));
  const std::vector<std::vector<std::string>> steps = {
      {"windowfocus", "--sync", id},
      {"key", "--delay", "50", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Down", "alt+n", "ctrl+a"},
      {"type", "--delay", "20", name.string()},
      {"key", "Return"},
  };
  for (const std::vector<std::string>& step : steps) {
    if (base::Result<std::string> done = xdotool(step); !done.ok()) {
      (void)xdotool({"key", "--window", id, "Escape"});
      return base::fail(done.error());
    }
  }
  return base::Done{};
}

TEST(ExportSaveDialog, BareNameUnderTheEmlFolderFilterWritesTheEmlFolderAndManifest) {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "TARNWICK_BIN_DIR names the folder of the dialog program";
  // GTK's settings and accessibility buses are not running on the virtual display.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ExportSession s;
  const fs::path typed = s.out("case");

  base::Status<> examiner_done = base::Done{};
  std::thread examiner([&] { examiner_done = choose_eml_folder_filter_and_type(typed); });
  const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_file_dialogs(fs::path(bin) / "tarnwick-file-dialog");
  const exports::ExportRun run = s.run(app::make_export_request(s.app()), *dialogs);
  examiner.join();
  ASSERT_TRUE(examiner_done.ok()) << examiner_done.error();

  ASSERT_TRUE(run.status && run.status->succeeded) << (run.status ? run.status->text : "no status");
  EXPECT_EQ(run.figures.format, exports::ExportFormat::Eml);
  EXPECT_EQ(run.status->path, typed.string());
  ASSERT_TRUE(fs::is_directory(typed));
  EXPECT_TRUE(fs::is_regular_file(typed / "00001-00000104.eml"));
  EXPECT_FALSE(fs::exists(s.out("case.eml")));
  const std::string manifest = read_text(s.out("case.sha256.csv"));
  EXPECT_NE(manifest.find("# conversion_target,RFC 5322 EML\n"), std::string::npos);
  EXPECT_TRUE(s.recorded.back().starts_with("EXPORT_MESSAGES|" + typed.string() + "|")) << s.recorded.back();
}

}  // namespace
