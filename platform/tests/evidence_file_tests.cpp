#include "platform/evidence_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "platform/folders.hpp"

namespace {

namespace fs = std::filesystem;

class EvidenceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::create_private_temp_dir("tarnwick-evidence-");
    ASSERT_TRUE(made.ok());
    dir_ = *made;
    path_ = dir_ / "a.nsf";
    std::ofstream(path_, std::ios::binary) << std::string("\x1A\x00\x00\x04", 4) << std::string(1000, 'x');
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, path_;
};

TEST_F(EvidenceFile, StartSizeAndWholeFile) {
  EXPECT_EQ(platform::file_size_on_disk(path_), 1004u);
  const auto start = platform::read_file_start(path_, 6);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(*start, (std::vector<std::uint8_t>{0x1A, 0x00, 0x00, 0x04, 'x', 'x'}));
  EXPECT_EQ(platform::read_file_start(path_, 65536)->size(), 1004u);

  // Above the mapping threshold, a file on a writable mount is still copied: a mapping there could
  // be truncated under the reader.
  for (std::uint64_t map_above : {std::uint64_t{0}, std::uint64_t{1003}, std::uint64_t{1004}}) {
    const auto whole = platform::load_file_bytes(path_, map_above);
    ASSERT_TRUE(whole.ok());
    EXPECT_FALSE((*whole)->mapped());
    EXPECT_EQ((*whole)->bytes().size(), 1004u);
    EXPECT_EQ((*whole)->bytes()[3], 0x04);
  }
}

TEST_F(EvidenceFile, MissingFileGivesTheSystemError) {
  EXPECT_FALSE(platform::file_size_on_disk(dir_ / "none.nsf"));
  const auto start = platform::read_file_start(dir_ / "none.nsf", 64);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), "No such file or directory");
  EXPECT_FALSE(platform::load_file_bytes(dir_ / "none.nsf", 0).ok());
  EXPECT_EQ(platform::read_file_start(dir_, 64).error(), "Is a directory");
  EXPECT_FALSE(platform::load_file_bytes(dir_, 0).ok());
}

TEST_F(EvidenceFile, PipesAndDevicesAreRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "pipe.nsf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::read_file_start(fifo, 64).error(), "not a regular file");
  EXPECT_EQ(platform::load_file_bytes("/dev/zero", 0).error(), "not a regular file");
}

}  // namespace
