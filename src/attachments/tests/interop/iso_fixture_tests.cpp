// ISO 9660 images written by genisoimage; our listing counts are checked against isoinfo's.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attachments/attachment_analysis.hpp"
#include "fixture_tools.hpp"
#include "support/temp_env.hpp"
#include "../finding_lists.hpp"

namespace attachments {
namespace {

using testing::find_titled;
using testing::titles_of;

namespace fs = std::filesystem;
using interop::read_bytes;
using interop::run_tool;
using interop::write_text;

class IsoFixtures : public ::testing::Test {
 protected:
  fs::path tree() const { return scratch_.root() / "tree"; }
  void file(const std::string& relative, std::string_view text = "x") {
    fs::create_directories((tree() / relative).parent_path());
    write_text(tree() / relative, text);
  }
  fs::path make_image(std::vector<std::string> options) {
    const fs::path out = scratch_.root() / "image.bin";
    options.insert(options.begin(), {"-quiet", "-o", out.string(), "-V", "EVIDENCE"});
    options.push_back(tree().string());
    run_tool("/usr/bin/genisoimage", options);
    return out;
  }
  // Entries isoinfo finds in the image (directories and files, the root excluded).
  std::size_t isoinfo_entries(const fs::path& image) {
    const std::string listing = run_tool("/usr/bin/isoinfo", {"-f", "-i", image.string()}).standard_output;
    return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
  }
  test_support::ScratchHome scratch_;
};

TEST_F(IsoFixtures, AutorunExecutableAndHiddenFiles) {
  file("AUTORUN.INF", "[autorun]\nopen=SETUP.EXE\n");
  file("SETUP.EXE", "MZ not really");
  file("SECRET.TXT");
  file("DOCS/README.TXT");
  const fs::path image = make_image({"-hidden", "SECRET.TXT"});
  const auto findings = analyze_attachment("delivery.img", read_bytes(image));
  ASSERT_EQ(titles_of(findings), (std::vector<std::string>{"Disk image contents listed", "Executable inside the disk image",
                                                        "autorun.inf in the disk image",
                                                        "Hidden entries in the disk image"}));
  EXPECT_TRUE(findings[0].detail.starts_with("Volume \"EVIDENCE\": 4 file(s) and 1 director(ies)"))
      << findings[0].detail;
  EXPECT_EQ(isoinfo_entries(image), 5u);
  EXPECT_EQ(findings[1].detail, "Mounting the image puts these one double-click from running: SETUP.EXE (13 bytes).");
  EXPECT_EQ(findings[3].detail, "1 entr(ies) carry the hidden flag and would not be shown by default.");
}

TEST_F(IsoFixtures, DeepTreeStopsAtTheDepthCap) {
  std::string path;
  for (int depth = 1; depth <= 10; ++depth) path += "D" + std::to_string(depth) + "/";
  file(path + "LEAF.TXT");
  const fs::path image = make_image({"-D"});  // keep the deep directories where they are
  EXPECT_EQ(isoinfo_entries(image), 11u);
  const auto findings = analyze_attachment("deep.iso", read_bytes(image));
  ASSERT_EQ(titles_of(findings), (std::vector<std::string>{"Disk image contents listed", "Disk image listing is incomplete"}));
  EXPECT_TRUE(findings[0].detail.find("0 file(s) and 9 director(ies)") != std::string::npos) << findings[0].detail;
  EXPECT_EQ(findings[1].detail, "The walk stopped early (depth cap), so part of this image was NOT listed.");
}

TEST_F(IsoFixtures, MoreThanFourThousandFilesStopAtTheEntryCap) {
  for (int i = 0; i < 4100; ++i) file("MANY/F" + std::to_string(10000 + i) + ".TXT");
  const fs::path image = make_image({});
  EXPECT_EQ(isoinfo_entries(image), 4101u);
  const auto findings = analyze_attachment("many.iso", read_bytes(image));
  ASSERT_EQ(titles_of(findings), (std::vector<std::string>{"Disk image contents listed", "Disk image listing is incomplete"}));
  // The root's entry for MANY and then its first 3,999 files.
  EXPECT_TRUE(findings[0].detail.find("3999 file(s) and 1 director(ies)") != std::string::npos) << findings[0].detail;
  EXPECT_EQ(findings[1].detail, "The walk stopped early (entry cap), so part of this image was NOT listed.");
}

}  // namespace
}  // namespace attachments
