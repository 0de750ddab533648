// Compound files from our test writer are listed by python3-olefile as our reader lists them.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../cfb_test_writer.hpp"
#include "attachments/compound_file_reader.hpp"
#include "attachments/ole_analysis.hpp"
#include "fixture_tools.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
using testing::CfbPath;

// Every storage and stream path olefile lists, "/"-joined with a leading "/", sorted.
std::vector<std::string> olefile_paths(const test_support::ScratchHome& scratch, const std::vector<std::uint8_t>& file) {
  const fs::path path = scratch.root() / "doc.bin";
  const fs::path script = scratch.root() / "list.py";
  interop::write_text(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  interop::write_text(script,
                      "import sys, olefile\n"
                      "ole = olefile.OleFileIO(sys.argv[1])\n"
                      "for entry in ole.listdir(streams=True, storages=True):\n"
                      "    sys.stdout.buffer.write(('/' + '/'.join(entry) + '\\n').encode('utf-8', 'surrogatepass'))\n");
  std::istringstream lines(interop::run_tool("/usr/bin/python3", {script.string(), path.string()}).standard_output);
  std::vector<std::string> paths;
  for (std::string line; std::getline(lines, line);) paths.push_back(line);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> our_paths(const std::vector<std::uint8_t>& file) {
  auto reader = cfb::CompoundFileReader::open(file);
  EXPECT_TRUE(reader) << reader.error();
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < reader->entry_count(); ++i) paths.push_back(reader->path(i));
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(OleOlefile, SameEntriesListed) {
  test_support::ScratchHome scratch;
  std::vector<CfbPath> many;
  for (int i = 0; i < 2500; ++i) many.push_back({"Stream" + std::to_string(i)});
  const std::vector<std::vector<CfbPath>> documents = {
      {{"WordDocument"}, {"1Table"}, {"Macros", true}, {"Macros/VBA", true}, {"Macros/VBA/dir"},
       {"Macros/VBA/ThisDocument"}, {"\x05SummaryInformation"}},
      {{"Workbook"}, {"_VBA_PROJECT_CUR", true}, {"_VBA_PROJECT_CUR/VBA", true}, {"_VBA_PROJECT_CUR/VBA/Sheet1"}},
      {{"ObjectPool", true}, {"ObjectPool/_1590000001", true}, {"ObjectPool/_1590000001/\x01Ole10Native"},
       {"ObjectPool/_1590000001/\x01" "CompObj"}},
      {{"EncryptionInfo"}, {"EncryptedPackage"}, {"\x06" "DataSpaces", true}, {"\x06" "DataSpaces/Version"}},
      {{"Ünïcödé name"}, {"深い", true}, {"深い/ストリーム"}},
      many,
  };
  for (const auto& document : documents) {
    const auto file = testing::write_compound_file(document);
    const auto ours = our_paths(file);
    EXPECT_EQ(ours, olefile_paths(scratch, file));
    EXPECT_EQ(ours.size(), document.size());
  }
  // Version 4: 4096-byte sectors, with free sectors after the directory.
  const std::vector<CfbPath> v4 = {{"__substg1.0_0037001F"}, {"__recip_version1.0_#00000000", true},
                                   {"__recip_version1.0_#00000000/__substg1.0_3001001F"}};
  const auto v4_file = testing::write_compound_file(v4, {12, 3});
  EXPECT_EQ(v4_file.size(), 4096u * 6);
  EXPECT_EQ(our_paths(v4_file), olefile_paths(scratch, v4_file));
  EXPECT_EQ(our_paths(v4_file).size(), 3u);

  const auto big = analyze_ole_document(testing::write_compound_file(many));
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big[0].title, "Compound file entry cap reached");
}

}  // namespace
}  // namespace attachments
