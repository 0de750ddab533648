// Version texts and their order, the download folder name and the checksum line.

#include <gtest/gtest.h>

#include <string>

#include "support/update.hpp"

namespace {

// Surrounding white space and one lower-case "v" are removed; what remains must start with a
// digit, hold 1 to 32 characters and contain no inner white space. The pair of 33 and 32 ones
// marks the length limit from both sides.
TEST(VersionText, AcceptsOnlyPlainVersions) {
  const struct {
    std::string body;
    std::optional<std::string> version;
  } cases[] = {
      {"v1.2.90\n", "1.2.90"},
      {"  1.3\r\n", "1.3"},
      {"1.2.89-rc2", "1.2.89-rc2"},
      {"V1.2.90", std::nullopt},
      {"<html>1.2.90</html>", std::nullopt},
      {"1.2.90/", std::nullopt},
      {std::string(33, '1'), std::nullopt},
      {std::string(32, '1'), std::string(32, '1')},
      {"1.2 .90", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
      {"vv1", std::nullopt},
      {"beta1", std::nullopt},
      {"1.2_3", std::nullopt},
      {"1.2\n3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support::validate_version_text(c.body), c.version) << c.body;
}

TEST(CompareVersions, ComparesDigitRunsInOrder) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.2.90", "1.2.89", true},
      {"1.2.89", "1.2.89", false},
      {"1.2.89.0", "1.2.89", false},
      {"1.3", "1.2.89", true},
      {"1.2.89-rc2", "1.2.89", true},
      {"1.2.88", "1.2.89", false},
      {"1.10", "1.9", true},
      // A run over 32 bits is skipped: 1.99999999999.3 reads as 1.3.
      {"1.99999999999.3", "1.2", true},
      {"1.99999999999.1", "1.2", false},
      {"4294967295", "4294967294", true},
  };
  for (const auto& c : cases) EXPECT_EQ(support::compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The prefix is matched with its case: the capitalised name stays whole. The URL uses the
// shortened name for the folder and the full one for the file.
TEST(DownloadFolder, DropsTheProductPrefix) {
  EXPECT_EQ(support::download_folder_name("tarnwick-rid-azorad"), "rid-azorad");
  EXPECT_EQ(support::download_folder_name("Tarnwick-rid"), "Tarnwick-rid");
  EXPECT_EQ(support::download_url("h:1", "tarnwick-rid-azorad", ".txt"),
            "https://h:1/downloads/rid-azorad/tarnwick-rid-azorad.txt");
}

// Two separators are accepted, two spaces or a space and an asterisk, as sha256sum prints for text
// and binary mode.
TEST(ChecksumLine, ReadsOneSha256sumLine) {
  const std::string hex(64, 'a');
  const auto line = support::parse_checksum_line(hex + "  tarnwick-rid-azorad-linux-amd64\n");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->file_name, "tarnwick-rid-azorad-linux-amd64");
  EXPECT_EQ(line->digest[0], 0xAA);
  EXPECT_TRUE(support::parse_checksum_line(hex + " *name"));
  // One space, no name, 63 digits, a non-hex digit, a second line end, a folder in the name, a
  // line feed inside it, and nothing at all.
  for (const std::string& bad : {hex + " name", hex + "  ", std::string(63, 'a') + "  name", std::string(64, 'g') + "  n",
                                hex + "  name\n\n", hex + "  dir/name", hex + "  a\nb", std::string()}) {
    EXPECT_FALSE(support::parse_checksum_line(bad)) << bad;
  }
}

}  // namespace
