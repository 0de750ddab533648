/*
 * Builds small zip images in memory, runs the analysis over them and compares the findings with
 * literal titles, details and severities. Order and wording are compared exactly, so a change to
 * either in the analysis has to be repeated here. Entries are made from plain names and then
 * altered through their flags or stated offset to produce encrypted or unreadable members.
 */
#include "attachments/zip_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zip_builder.hpp"
#include "finding_lists.hpp"

namespace attachments {
namespace {

using testing::find_titled;
using testing::titles_of;

using shared::Severity;
using test_support::RawZipEntry;

// The span only borrows the bytes of the local string, which stays alive until the analysis has
// returned.
std::vector<shared::Finding> analyze(const std::vector<RawZipEntry>& entries) {
  const std::string zip = test_support::build_raw_zip(entries);
  return analyze_zip_archive({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()});
}

std::vector<RawZipEntry> named(const std::vector<std::string>& names) {
  std::vector<RawZipEntry> entries;
  for (const auto& name : names) entries.push_back({name});
  return entries;
}

TEST(ZipAnalysis, NamesThatLandOutsideTheExtractionFolder) {
  // The names are already in lower case, as the drive-letter test accepts only a to z. "dir/c:x"
  // stays inside because its colon is neither the second character nor followed by a backslash.
  const std::pair<std::string, bool> cases[] = {
      {"../evil.txt", true},    {"a/../../b", true},     {"/etc/passwd", true},    {"c:\\x.txt", true},
      {"\\evil.txt", true},     {"\\\\server\\share\\x", true}, {"//server/share/x", true}, {"c:/windows/x", true},
      {"d:relative.txt", true}, {"dir/file.txt", false},  {"dir\\file.txt", false}, {"dir/c:x", false},
      {".hidden", false},
  };
  for (const auto& [name, escapes] : cases) EXPECT_EQ(escapes_extraction_root(name), escapes) << name;
}

TEST(ZipAnalysis, FindingsInTheirOrderWithTheirTexts) {
  // installer.msi is expected in two lists, as a container and as an executable, because the name
  // checks do not exclude each other.
  auto entries = named({"../evil.txt", "a.tar.gz", "xl/vbaProject.bin", "setup.EXE", "/etc/passwd", "C:\\x.txt",
                        "b.vhdx", "installer.msi", "customXml/vbaProject.bin", "readme.txt"});
  // Bit 0 of a zip entry's flags marks encryption. Entry 9 is readme.txt, which no name check
  // picks up, so it adds to the encrypted count alone.
  entries[9].flags |= 1;  // encrypted
  const auto findings = analyze(entries);
  ASSERT_EQ(titles_of(findings),
            (std::vector<std::string>{"Archive contains further archives", "VBA macro project",
                                      "Encrypted archive members", "Executable members inside the archive",
                                      "Archive member escapes its root"}));
  EXPECT_EQ(findings[0].detail,
            "Nested containers are present and were NOT opened: a.tar.gz, b.vhdx, installer.msi. This build enumerates "
            "one level. Nothing here says what is inside them.");
  EXPECT_EQ(findings[0].severity, Severity::Unexamined);
  EXPECT_EQ(findings[1].severity, Severity::Critical);
  EXPECT_EQ(findings[2].detail,
            "1 members are encrypted; their contents were NOT examined and nothing here says they are safe.");
  EXPECT_EQ(findings[3].detail, "setup.EXE, installer.msi");
  EXPECT_EQ(findings[3].severity, Severity::Warning);
  EXPECT_EQ(findings[4].detail,
            "Member paths contain traversal or absolute components: ../evil.txt, /etc/passwd, C:\\x.txt. Nothing "
            "was extracted here.");
}

TEST(ZipAnalysis, NameListsSayHowManyWereNotListed) {
  std::vector<std::string> names;
  // Ten names against eight kept ones leave 10 - 8 = 2 for the closing remark.
  for (int i = 0; i < 10; ++i) names.push_back("tool" + std::to_string(i) + ".js");
  const auto findings = analyze(named(names));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].detail,
            "tool0.js, tool1.js, tool2.js, tool3.js, tool4.js, tool5.js, tool6.js, tool7.js (and 2 more NOT listed)");
}

TEST(ZipAnalysis, EntryCapIsFirstAndLaterEntriesAreNotLookedAt) {
  std::vector<std::string> names;
  // Entries 2000 to 2499 are named late.exe, so walking even one entry past the cap would add an
  // executable finding and break the title comparison.
  for (int i = 0; i < 2500; ++i) names.push_back(i < 2000 ? "f" + std::to_string(i) + ".txt" : "late.exe");
  const auto findings = analyze(named(names));
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Archive entry cap reached"});
  EXPECT_EQ(findings[0].detail, "2500 entries present; only the first 2000 were enumerated.");
}

TEST(ZipAnalysis, UnreadableLocalHeadersAreCounted) {
  auto entries = named({"a.exe", "b.txt", "c.txt"});
  // a.exe would normally be reported as executable; that finding must be absent, since a member
  // without a readable local header skips the name checks.
  entries[0].stated_offset = 1;  // no local header there
  entries[2].stated_offset = 1;
  const auto findings = analyze(entries);
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Archive members could not be read"});
  EXPECT_EQ(findings[0].detail, "2 members have no readable local header; they were NOT examined.");
  EXPECT_EQ(findings[0].severity, Severity::Unexamined);
}

TEST(ZipAnalysis, DamagedDirectoryGivesOnlyTheOpenFailure) {
  std::string zip = test_support::build_raw_zip(named({"a.txt"}));
  // A complete end record takes at least 22 bytes, so the shortened one can no longer be read in
  // full.
  zip.resize(zip.size() - 10);  // cut into the end record
  const auto findings = analyze_zip_archive({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()});
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Archive could not be opened"});
  // The middle of the text is the zip reader's own reason, so only the fixed beginning and end are
  // checked.
  EXPECT_TRUE(findings[0].detail.starts_with("invalid Zip archive: ")) << findings[0].detail;
  EXPECT_TRUE(findings[0].detail.ends_with(" - the contents were NOT examined."));
}

}  // namespace
}  // namespace attachments
