// Archives written by the Info-ZIP zip program, read for search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "search/search.hpp"
#include "shared/file_io.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Zips a folder's contents with /usr/bin/zip, run inside the folder (through env) so that
// member names are relative to it.
std::string zip_folder(const fs::path& folder, const std::vector<std::string>& options) {
  const fs::path archive = folder.parent_path() / (folder.filename().string() + ".zip");
  platform::ProcessRequest request;
  request.program = "/usr/bin/env";
  request.arguments = {"-C", folder.string(), "/usr/bin/zip"};
  request.arguments.insert(request.arguments.end(), options.begin(), options.end());
  request.arguments.insert(request.arguments.end(), {"-r", "-q", archive.string(), "."});
  const auto run = platform::run_process(request);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->standard_error : run.error());
  auto bytes = shared::read_whole_file(archive, 1 << 20);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

search::ArchiveCoverage coverage_of(const std::string& zip, std::vector<search::ArchiveMemberText>& texts) {
  search::ArchiveCoverage coverage;
  texts = search::read_archive_member_texts(std::as_bytes(std::span(zip.data(), zip.size())), coverage);
  return coverage;
}

TEST(ArchiveTextInterop, DocumentTreeZippedWithDirectories) {
  test_support::ScratchHome home;
  const fs::path tree = home.root() / "report";
  write_file(tree / "word/document.xml", "<w:t>Invoice 88213</w:t>");
  write_file(tree / "README", "payroll run");
  write_file(tree / "media/logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  std::vector<search::ArchiveMemberText> texts;
  const auto coverage = coverage_of(zip_folder(tree, {}), texts);
  // Entries: README, media/, media/logo.png, word/, word/document.xml (zip's order may vary).
  EXPECT_EQ(coverage.archives_opened, 1u);
  EXPECT_EQ(coverage.members_present, 3u);
  EXPECT_EQ(coverage.members_searched, 2u);
  EXPECT_EQ(coverage.members_not_text, 1u);
  std::vector<std::string> found;
  for (const auto& t : texts) found.push_back(t.path + "=" + t.text);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"README=payroll run", "word/document.xml= Invoice 88213 "}));
}

TEST(ArchiveTextInterop, PasswordProtectedMembersAreCountedNotRead) {
  test_support::ScratchHome home;
  const fs::path tree = home.root() / "locked";
  write_file(tree / "a.txt", "secret one");
  write_file(tree / "b.txt", "secret two");
  std::vector<search::ArchiveMemberText> texts;
  const auto coverage = coverage_of(zip_folder(tree, {"-P", "pw"}), texts);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(coverage.members_encrypted, 2u);
  EXPECT_EQ(coverage.members_present, 2u);
  EXPECT_EQ(coverage.members_searched, 0u);
}

}  // namespace
