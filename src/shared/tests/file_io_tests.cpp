#include "shared/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/folders.hpp"
#include "support/file_size_limit.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::temp_dir() / ("replace-file-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

TEST_F(ReplaceFile, NeverOpensAFileOrLinkBesideTheTarget) {
  const fs::path target = folder_ / "register.json";
  const fs::path bystander = folder_ / "evidence.nsf";
  write_text(bystander, "evidence bytes");
  // Whatever already lies beside the target under a temporary-looking name is left alone.
  write_text(folder_ / "register.json.tmp", "an earlier file");
  fs::create_symlink(bystander, folder_ / "register.json.tmp.link");

  ASSERT_TRUE(shared::replace_file_atomically(target, "new text").ok());
  EXPECT_EQ(read_text(target), "new text");
  EXPECT_EQ(read_text(bystander), "evidence bytes");
  EXPECT_EQ(read_text(folder_ / "register.json.tmp"), "an earlier file");
  EXPECT_EQ(files_in_folder(), 4u);
}

TEST_F(ReplaceFile, AFailedWriteKeepsTheTargetAndLeavesNoTemporaryFile) {
  const fs::path target = folder_ / "settings.ini";
  write_text(target, "earlier=1\n");
  {
    test_support::FileSizeLimit limit(4);
    const auto written = shared::replace_file_atomically(target, std::string(4096, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().step, shared::ReplaceError::Step::WriteTemporary);
  }
  EXPECT_EQ(read_text(target), "earlier=1\n");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(ReplaceFile, ACallerNamedTemporaryThatIsALinkIsRefused) {
  const fs::path target = folder_ / "checkpoint.json";
  const fs::path bystander = folder_ / "evidence.nsf";
  write_text(bystander, "evidence bytes");
  fs::create_symlink(bystander, folder_ / "checkpoint.json.1.tmp");

  EXPECT_FALSE(shared::replace_file_atomically(target, "rows", folder_ / "checkpoint.json.1.tmp", false).ok());
  EXPECT_EQ(read_text(bystander), "evidence bytes");
  EXPECT_FALSE(fs::exists(target));
}

// A cache written without flushing takes the target's place whatever stood there: the target and
// nothing else remains, and a link at the target's name is replaced, never written through.
TEST_F(ReplaceFile, AnUnflushedReplaceLeavesOnlyTheNewTarget) {
  const fs::path target = folder_ / "checkpoint.json";
  const fs::path bystander = folder_ / "evidence.nsf";
  const fs::path temporary = folder_ / "checkpoint.json.7.tmp";
  for (const char* before : {"nothing", "file", "link"}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_text(bystander, "evidence bytes");
    if (std::string(before) == "file") write_text(target, "an earlier checkpoint");
    if (std::string(before) == "link") fs::create_symlink(bystander, target);

    ASSERT_TRUE(shared::replace_file_atomically(target, "rows", temporary, false).ok()) << before;
    EXPECT_FALSE(fs::is_symlink(target)) << before;
    EXPECT_EQ(read_text(target), "rows") << before;
    EXPECT_EQ(read_text(bystander), "evidence bytes") << before;
    EXPECT_EQ(files_in_folder(), 2u) << before;
  }
}

}  // namespace
