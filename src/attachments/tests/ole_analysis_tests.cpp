#include "attachments/ole_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attachments/compound_file_reader.hpp"
#include "cfb_test_writer.hpp"

namespace attachments {
namespace {

using testing::CfbPath;
using testing::write_compound_file;

std::vector<std::string> titles(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const auto& f : analyze_ole_document(bytes)) out.push_back(f.title);
  return out;
}

TEST(OleAnalysis, StorageNamesGiveTheirFindings) {
  struct Case {
    std::vector<CfbPath> paths;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"WordDocument"}, {"Macros", true}, {"Macros/VBA", true}, {"Macros/VBA/dir"}}, {"VBA macro project"}},
      {{{"Workbook"}, {"_VBA_PROJECT_CUR", true}, {"_VBA_PROJECT_CUR/PROJECT"}}, {"VBA macro project"}},
      {{{"ObjectPool", true}, {"ObjectPool/_1234", true}, {"ObjectPool/_1234/\x01Ole10Native"}},
       {"Embedded OLE object"}},
      {{{"EncryptionInfo"}, {"EncryptedPackage"}}, {"Encrypted document"}},
      {{{"WordDocument"}, {"1Table"}}, {}},
      {{{"Macros", true}, {"EncryptedPackage"}, {"ObjectPool", true}},
       {"VBA macro project", "Embedded OLE object", "Encrypted document"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(write_compound_file(c.paths)), c.expected);
}

TEST(OleAnalysis, EntryCapIsReportedFirst) {
  std::vector<CfbPath> paths;
  paths.push_back({"VBA", true});  // a short name: among the first siblings walked
  for (int i = 0; i < 2000; ++i) paths.push_back({"S" + std::to_string(i)});
  // Longer names sort after shorter ones, so this one lies past the first 2,000 entries.
  paths.push_back({"EncryptedPackage"});
  const auto findings = analyze_ole_document(write_compound_file(paths));
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].title, "VBA macro project");
  EXPECT_EQ(findings[0].title, "Compound file entry cap reached");
  EXPECT_EQ(findings[0].detail, "Only the first 2000 entries were enumerated; the rest were NOT.");
  EXPECT_EQ(findings[0].severity, shared::Severity::Unexamined);
}

TEST(OleAnalysis, ReaderWalksStoragesBeforeLaterSiblings) {
  const auto bytes = write_compound_file({{"B", true}, {"B/x"}, {"A"}, {"C"}});
  auto reader = cfb::CompoundFileReader::open(bytes);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < reader->entry_count(); ++i) paths.push_back(reader->path(i));
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/A", "/B", "/B/x", "/C"}));
}

TEST(OleAnalysis, UnreadableFilesGiveOnlyTheOpenFailure) {
  auto looped = write_compound_file({{"A"}, {"B"}, {"C"}});
  // The root's child is the middle sibling; pointing its right link back at itself makes a loop.
  const auto root_child = looped[512 + 512 + 76];
  looped[512 + 512 + 128 * root_child + 72] = root_child;
  for (int i = 1; i < 4; ++i) looped[512 + 512 + 128 * root_child + 72 + i] = 0;
  auto outside = write_compound_file({{"A"}});
  outside[48] = 0x40;  // first directory sector far past the end

  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {std::vector<std::uint8_t>(300, 0xD0), "Invalid CFB file (300 bytes is too small)"},
      {std::vector<std::uint8_t>(1024, 0), "Invalid CFB file (wrong magic number)"},
      {looped, "Invalid CFB file (directory entry " + std::to_string(root_child) + " is reached twice)"},
      {outside, "Invalid CFB file (directory sector 64 lies outside the file)"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto findings = analyze_ole_document(bytes);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "OLE compound file could not be opened");
    EXPECT_EQ(findings[0].detail, message + " - the contents were NOT examined.");
  }
}

}  // namespace
}  // namespace attachments
