// Files written by the node-database layer and completed by the write transaction, read by the
// independent structural checker in tools/pst_check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "pst/crc.hpp"
#include "pst/pst_file.hpp"
#include "support/pst_ndb_image.hpp"

namespace {

namespace fs = std::filesystem;

class PstCheckInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::create_private_temp_dir("pst-check-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds an image of at least `min_bytes`, writes it and runs the write transaction over it.
  fs::path write_finished_file(const char* name, std::uint64_t min_bytes) {
    auto image = test_support::build_ndb_image(test_support::synthetic_nodes(min_bytes));
    EXPECT_TRUE(image.ok()) << image.error().text;
    const fs::path path = dir_ / name;
    EXPECT_TRUE(pst::write_new_file(path, *image).ok());
    auto file = pst::open_pst_file(path);
    EXPECT_TRUE(file.ok()) << file.error().text;
    auto began = (*file)->begin_write();
    EXPECT_TRUE(began.ok()) << began.error().text;
    auto finished = (*file)->finish_write();
    EXPECT_TRUE(finished.ok()) << finished.error().text;
    return path;
  }

  static platform::ProcessOutput check(const fs::path& path) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const fs::path script = fs::path(source ? source : ".") / "tools" / "pst_check" / "pst_check.py";
    auto run = platform::run_process({"/usr/bin/python3", {script.string(), path.string()}, 1u << 20,
                                      std::chrono::minutes(5)});
    EXPECT_TRUE(run.ok());
    return run.ok() ? *run : platform::ProcessOutput{};
  }

  fs::path dir_;
};

TEST_F(PstCheckInterop, FileOfMoreThan64MiBPassesEveryCheck) {
  const fs::path path = write_finished_file("large.pst", 66u << 20);
  ASSERT_GT(fs::file_size(path), 64u << 20);
  const auto out = check(path);
  EXPECT_EQ(out.exit_code, 0) << out.standard_output << out.standard_error;
  EXPECT_NE(out.standard_output.find("0 problems"), std::string::npos) << out.standard_output;
}

TEST_F(PstCheckInterop, FlippedByteIsFoundWhereItLies) {
  const fs::path clean = write_finished_file("clean.pst", 1u << 20);
  ASSERT_EQ(check(clean).exit_code, 0);
  std::ifstream in(clean, std::ios::binary);
  const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto header_u64 = [&](std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, original.data() + at, 8);
    return value;
  };
  const std::uint64_t nbt_root = header_u64(224);
  const std::uint64_t last_amap = header_u64(192);  // its range ends past the end of the file: free units

  struct Case {
    const char* name;
    std::uint64_t offset;
    bool reseal;  // recompute the page CRC after the flip, so only the content check can see it
    const char* finding;
  };
  const Case cases[] = {
      {"header inside the partial CRC", 100, false, "dwCRCPartial"},
      {"header past the partial CRC", 500, false, "dwCRCFull"},
      {"node B-tree root page", nbt_root + 40, false, "page CRC"},
      {"first data block", 0x4800 + 5, false, "block CRC"},
      {"first allocation map", 0x4400 + 300, false, "AMap of range 0"},
      {"free unit marked, CRC matching", last_amap + 495, true, "marked but nothing is allocated there"},
      {"first block's unit cleared, CRC matching", 0x4400 + 2, true, "allocated but not marked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> bytes = original;
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x10);
    if (c.reseal) {
      const std::uint64_t page = c.offset / 512 * 512;
      const auto* content = reinterpret_cast<const std::uint8_t*>(bytes.data() + page);
      const std::uint32_t crc = pst::compute_pst_crc(0, std::span<const std::uint8_t>(content, 496));
      std::memcpy(bytes.data() + page + 500, &crc, 4);
    }
    const fs::path path = dir_ / "flipped.pst";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto out = check(path);
    EXPECT_EQ(out.exit_code, 1) << out.standard_output;
    EXPECT_NE(out.standard_output.find(c.finding), std::string::npos) << out.standard_output;
  }
}

}  // namespace
