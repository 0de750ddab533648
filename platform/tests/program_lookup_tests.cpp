#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/folders.hpp"
#include "platform/program_lookup.hpp"

namespace {

namespace fs = std::filesystem;

// Sets PATH for one test and puts the old value back afterwards.
class PathVariable {
 public:
  explicit PathVariable(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathVariable() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::create_private_temp_dir("program-lookup-");
    ASSERT_TRUE(made.ok());
    root_ = *made;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write_script(const fs::path& folder, const std::string& name, const std::string& body, bool executable) {
    fs::create_directories(folder);
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }

  fs::path root_;
};

TEST_F(ProgramLookup, TakesTheFirstExecutableInAnAbsoluteEntry) {
  write_script(root_ / "plain", "tool", "exit 0", false);
  const fs::path wanted = write_script(root_ / "second", "tool", "exit 0", true);
  write_script(root_ / "third", "tool", "exit 0", true);
  fs::create_directories(root_ / "dir" / "tool");  // a folder of that name is no program
  // The relative entry would find the program in the working folder, which is never searched.
  write_script(fs::current_path(), "tool-relative-check", "exit 0", true);
  PathVariable path(".::" + (root_ / "dir").string() + ":" + (root_ / "plain").string() + ":" +
                    (root_ / "second").string() + ":" + (root_ / "third").string());
  EXPECT_EQ(platform::find_program_on_path("tool"), wanted);
  EXPECT_FALSE(platform::find_program_on_path("tool-relative-check"));
  EXPECT_FALSE(platform::find_program_on_path("second/tool"));
  EXPECT_FALSE(platform::find_program_on_path(""));
  fs::remove(fs::current_path() / "tool-relative-check");
}

TEST_F(ProgramLookup, DesktopOpenStartsXdgOpenWithoutWaiting) {
  const fs::path record = root_ / "opened.txt";
  // Sleeps before it writes, so a call that waited for it would find the record written.
  write_script(root_ / "bin", "xdg-open", "sleep 1; printf '%s' \"$1\" > '" + record.string() + "'", true);
  PathVariable path((root_ / "bin").string() + ":/usr/bin:/bin");
  ASSERT_TRUE(platform::open_with_desktop(root_ / "a folder").ok());
  EXPECT_FALSE(fs::exists(record));  // the call did not wait for the program
  for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  EXPECT_EQ(text.str(), (root_ / "a folder").string());
}

TEST_F(ProgramLookup, DesktopOpenFailsWithoutXdgOpen) {
  PathVariable path((root_ / "empty").string());
  const auto opened = platform::open_with_desktop(root_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "xdg-open is not available on PATH");
}

}  // namespace
