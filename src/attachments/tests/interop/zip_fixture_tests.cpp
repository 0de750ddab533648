// ZIP archives and office packages written by Python's zipfile module.

#include <gtest/gtest.h>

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

// Writes the archive with the members named in the script's list; members flagged True then get
// the encryption bit set in their local and central headers (zipfile itself writes no encrypted
// members; the data stays as it is).
std::vector<std::uint8_t> python_zip(const test_support::ScratchHome& scratch, const std::string& members_expression) {
  const fs::path script = scratch.root() / "make_zip.py";
  const fs::path out = scratch.root() / "out.zip";
  write_text(script,
             "import sys, zipfile\n"
             "members = " + members_expression + "\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for name, encrypted in members:\n"
             "        z.writestr(zipfile.ZipInfo(name), 'content of ' + name)\n"
             "data = bytearray(open(sys.argv[1], 'rb').read())\n"
             "archive = zipfile.ZipFile(sys.argv[1])\n"
             "central = archive.start_dir\n"
             "for (name, encrypted), info in zip(members, archive.infolist()):\n"
             "    if encrypted:\n"
             "        data[info.header_offset + 6] |= 1\n"
             "        data[central + 8] |= 1\n"
             "    central += 46 + int.from_bytes(data[central + 28:central + 30], 'little') + \\\n"
             "        int.from_bytes(data[central + 30:central + 32], 'little') + \\\n"
             "        int.from_bytes(data[central + 32:central + 34], 'little')\n"
             "open(sys.argv[1], 'wb').write(data)\n");
  run_tool("/usr/bin/python3", {script.string(), out.string()});
  return read_bytes(out);
}

TEST(ZipFixtures, TraversalEncryptedExecutableAndNestedMembers) {
  test_support::ScratchHome scratch;
  const auto bytes = python_zip(
      scratch, "[('../../evil.txt', False), ('\\\\\\\\server\\\\share\\\\x.txt', False), ('c:/boot.ini', False), "
               "('docs/readme.txt', False), ('payload.bin', True), ('secret.docx', True), ('run.VBS', False), "
               "('inner.7z', False)]");
  const auto findings = analyze_attachment("bundle.zip", bytes);
  ASSERT_EQ(titles_of(findings),
            (std::vector<std::string>{"Archive contains further archives", "Encrypted archive members",
                                      "Executable members inside the archive", "Archive member escapes its root"}));
  EXPECT_EQ(findings[1].detail,
            "2 members are encrypted; their contents were NOT examined and nothing here says they are safe.");
  EXPECT_EQ(findings[2].detail, "run.VBS");
  EXPECT_EQ(findings[3].detail,
            "Member paths contain traversal or absolute components: ../../evil.txt, \\\\server\\share\\x.txt, "
            "c:/boot.ini. Nothing was extracted here.");
}

TEST(ZipFixtures, TwoThousandFiveHundredEntries) {
  test_support::ScratchHome scratch;
  const auto bytes = python_zip(scratch, "[('f%04d.txt' % i, False) for i in range(2000)] + [('late.exe', False)] * 500");
  const auto findings = analyze_attachment("many.zip", bytes);
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Archive entry cap reached"});
  EXPECT_EQ(findings[0].detail, "2500 entries present; only the first 2000 were enumerated.");
}

TEST(ZipFixtures, MacroPartsOfOfficePackages) {
  test_support::ScratchHome scratch;
  const std::pair<std::string, bool> cases[] = {
      {"[('[Content_Types].xml', False), ('xl/vbaProject.bin', False)]", true},
      {"[('[Content_Types].xml', False), ('word/vbaProject.bin', False)]", true},
      {"[('[Content_Types].xml', False), ('customXml/vbaProject.bin', False)]", false},
  };
  for (const auto& [members, macro] : cases) {
    const auto findings = analyze_attachment("book.xlsm", python_zip(scratch, members));
    // xlsm is not an extension zip content fits, so the mismatch comes first.
    std::vector<std::string> expected = {"Extension does not match the content"};
    if (macro) expected.push_back("VBA macro project");
    EXPECT_EQ(titles_of(findings), expected) << members;
  }
}

}  // namespace
}  // namespace attachments
