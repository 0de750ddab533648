// Which program would open a saved attachment, in a desktop of our own making: temporary data home,
// data dirs and config home with a glob file, a mimeapps.list and desktop entries. The real
// xdg-mime must name the same application, and the real dpkg the package.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "attachments/default_handler.hpp"
#include "platform/file_association.hpp"
#include "platform/process.hpp"
#include "shared/file_io.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets a variable for the life of the object and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string run(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessRequest request;
  request.program = program;
  request.arguments = arguments;
  auto out = platform::run_process(request);
  EXPECT_TRUE(out.ok());
  return out.ok() ? out->standard_output : "";
}

class DefaultHandler : public ::testing::Test {
 protected:
  test_support::ScratchHome home;
  fs::path data_home = home.root() / "data";
  fs::path data_dir = home.root() / "dirs";
  fs::path config_home = home.root() / "config";
  ScopedVariable data_home_variable{"XDG_DATA_HOME", data_home.string()};
  ScopedVariable data_dirs_variable{"XDG_DATA_DIRS", data_dir.string()};
  ScopedVariable config_home_variable{"XDG_CONFIG_HOME", config_home.string()};
  ScopedVariable config_dirs_variable{"XDG_CONFIG_DIRS", (home.root() / "no-config-dirs").string()};
  ScopedVariable desktop_variable{"XDG_CURRENT_DESKTOP", "X-Fixture"};

  void SetUp() override {
    if (!fs::exists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed";
    write_file(data_dir / "mime" / "globs2", "# globs\n50:application/pdf:*.pdf\n50:text/plain:*.txt\n");
    write_file(data_dir / "applications" / "viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/usr/bin/true %U\n");
    write_file(config_home / "mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop;\n");
  }

  HandlerCheck check(const std::string& name) {
    const std::optional<HandlerCheck> outcome = check_default_handler(home.root() / name, {});
    EXPECT_TRUE(outcome.has_value()) << name;
    return outcome.value_or(HandlerCheck{});
  }
};

TEST_F(DefaultHandler, PackagedProgramIsSignedByItsPackage) {
  std::string owner = run("/usr/bin/dpkg-query", {"-S", "/usr/bin/true"});
  if (owner.empty()) owner = run("/usr/bin/dpkg-query", {"-S", "/bin/true"});
  ASSERT_FALSE(owner.empty());
  const std::string package = owner.substr(0, owner.find(':'));

  const HandlerCheck outcome = check("report.PDF");
  EXPECT_EQ(outcome.text, "Opening a saved .pdf runs true (/usr/bin/true): signed by the Debian package " + package +
                              " (the file matches the checksum it recorded). " + std::string(kOpeningWarning));
  EXPECT_FALSE(outcome.alarm);
  // The desktop's own tool names the same application for the type. (It checks the Exec line's first
  // word as written, so the fixture leaves the path unquoted; quoting is covered below.)
  EXPECT_EQ(run("/usr/bin/xdg-mime", {"query", "default", "application/pdf"}), "viewer.desktop\n");
}

TEST_F(DefaultHandler, ACopyOfTheProgramIsUnsigned) {
  const fs::path copy = home.root() / "bin" / "viewer";
  fs::create_directories(copy.parent_path());
  fs::copy_file("/usr/bin/true", copy);
  // Found through PATH by its bare name; "%%" is a literal percent sign, not a field code.
  write_file(data_home / "applications" / "viewer.desktop",
             "[Desktop Entry]\nExec=viewer --title \"100%% \\\"sure\\\"\" %f\n");
  ScopedVariable path_variable("PATH", "relative/bin:" + copy.parent_path().string() + ":/usr/bin");
  const HandlerCheck outcome = check("a.pdf");
  EXPECT_EQ(outcome.text, "Opening a saved .pdf runs viewer (" + copy.string() +
                              "): unsigned, which is ordinary for internally built tools. " +
                              std::string(kOpeningWarning));
  EXPECT_FALSE(outcome.alarm);
}

TEST_F(DefaultHandler, AMissingProgramIsNotCheckedAndAlarms) {
  write_file(data_home / "applications" / "viewer.desktop", "[Desktop Entry]\nExec=/nonexistent/viewer %u\n");
  const HandlerCheck outcome = check("a.pdf");
  EXPECT_EQ(outcome.text, "Opening a saved .pdf runs viewer (/nonexistent/viewer): not checked. The registered "
                          "executable is not present at that path. " +
                              std::string(kOpeningWarning));
  EXPECT_TRUE(outcome.alarm);
}

TEST_F(DefaultHandler, NoAssociationIsAGapAndAlarms) {
  const HandlerCheck outcome = check("notes.txt");
  EXPECT_EQ(outcome.text, "No application association could be read for .txt. What would open it was NOT established "
                          "- that is a gap in this check, not a finding that nothing would open. " +
                              std::string(kOpeningWarning));
  EXPECT_TRUE(outcome.alarm);

  write_file(config_home / "mimeapps.list", "[Default Applications]\ntext/plain=nothing-here.desktop\n");
  const HandlerCheck unresolved = check("notes.txt");
  EXPECT_TRUE(unresolved.text.starts_with("This desktop associates .txt with \"nothing-here.desktop\", but no open "
                                          "command could be resolved for it."));
  EXPECT_TRUE(unresolved.alarm);
}

TEST_F(DefaultHandler, AnExtensionReachesXdgMimeAsOneArgument) {
  const fs::path bin = home.root() / "stand-in";
  const fs::path record = home.root() / "arguments.txt";
  write_file(bin / "xdg-mime", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                   "'\n");
  ::chmod((bin / "xdg-mime").c_str(), 0755);
  ScopedVariable path_variable("PATH", bin.string());
  check("evil.we ird\"x;$(id)");
  EXPECT_EQ(shared::read_whole_file(record, 4096).value(),
            "query\ndefault\napplication/x-extension-we ird\"x;$(id)\n");
}

TEST(DefaultHandlerNames, WhichNamesHaveAnExtension) {
  EXPECT_EQ(handler_extension("/x/report.PDF"), "PDF");
  EXPECT_EQ(handler_extension("/x/name."), "");
  EXPECT_FALSE(handler_extension("/x/README").has_value());
  EXPECT_FALSE(handler_extension("/x/.profile").has_value());
  EXPECT_FALSE(handler_extension("/x/a.\xFF").has_value());
  EXPECT_FALSE(check_default_handler("/x/README", {}).has_value());
}

TEST(DesktopEntries, ExecQuotingAndFieldCodes) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"\"/opt/My App/run\" --open %U", {"/opt/My App/run", "--open"}},
      {"viewer %f", {"viewer"}},
      {"sh -c \"echo \\\"hi\\\" \\$HOME\"", {"sh", "-c", "echo \"hi\" $HOME"}},
      {"tool 100%% %i %c", {"tool", "100%"}},
      {"", {}},
  };
  for (const auto& [exec, arguments] : cases) EXPECT_EQ(platform::split_exec_arguments(exec), arguments) << exec;
  EXPECT_EQ(platform::desktop_entry_exec("[Other]\nExec=no\n[Desktop Entry]\nExec=a\\sb \\\\x\nExec=second\n"),
            "a b \\x");
  EXPECT_FALSE(platform::desktop_entry_exec("[Desktop Action x]\nExec=y\n").has_value());
}

TEST(MimeGlobs, HighestWeightThenLongestGlob) {
  const std::string globs = "50:text/plain:*.txt\n60:application/x-a:*.tar.gz\n50:application/gzip:*.gz\n"
                            "50:text/x-makefile:Makefile:cs\n10:text/x-low:*.txt\nbroken line\n";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"A.TXT", "text/plain"}, {"x.tar.gz", "application/x-a"}, {"x.gz", "application/gzip"},
      {"Makefile", "text/x-makefile"}, {"makefile", std::nullopt}, {"x.bin", std::nullopt}};
  for (const auto& [name, type] : cases) {
    const auto match = platform::match_mime_globs(globs, name);
    EXPECT_EQ(match ? std::optional<std::string>(match->mime_type) : std::nullopt, type) << name;
  }
}

}  // namespace
}  // namespace attachments
