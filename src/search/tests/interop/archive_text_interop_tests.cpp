// Archives written by the Info-ZIP zip program, read for search: member texts and counters, and a
// whole search over a database whose attachments are such archives, checked against Python's
// zipfile listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "search/search.hpp"
#include "shared/file_io.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/search_database.hpp"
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

// A database whose attachments are an office-document tree and a password-protected archive,
// both made by zip, searched through evidence-run: its archive counters equal what Python's
// zipfile lists in the same archives.
TEST(SearchZipInterop, ArchiveCountersMatchPythonZipfile) {
  test_support::ScratchHome home;
  const fs::path docx = home.root() / "quarterly";
  write_file(docx / "[Content_Types].xml", "<Types><Default Extension=\"xml\"/></Types>");
  write_file(docx / "_rels/.rels", "<Relationships><Relationship Target=\"word/document.xml\"/></Relationships>");
  write_file(docx / "word/document.xml", "<w:document><w:t>Wire the payroll</w:t><w:t>to acme</w:t></w:document>");
  write_file(docx / "word/_rels/document.xml.rels", "<Relationships/>");
  write_file(docx / "docProps/thumbnail.jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01", 18));
  const fs::path secret = home.root() / "secret";
  write_file(secret / "ledger.txt", "acme payroll ledger");
  write_file(secret / "notes/plan.md", "acme plan");
  (void)zip_folder(docx, {});
  (void)zip_folder(secret, {"-P", "hunter2"});
  const fs::path docx_zip = home.root() / "quarterly.zip";
  const fs::path secret_zip = home.root() / "secret.zip";

  std::vector<test_support::SearchNote> notes(2);
  notes[0] = {1, {{1, "Quarter figures"}}, "see attached", {{"quarterly.docx", *shared::read_whole_file(docx_zip, 1 << 20)}}};
  notes[1] = {1, {{1, "Locked"}}, "password by phone", {{"secret.zip", *shared::read_whole_file(secret_zip, 1 << 20)}}};
  const auto bytes = test_support::build_search_database(notes);
  const fs::path database = home.root() / "archives.nsf";
  std::ofstream(database, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  const auto result = test_support::run_evidence_run(
      {"search", database.string(), (home.root() / "out").string(), "--query", "payroll", "--surfaces",
       "body,attachment-names,archive-contents"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  ASSERT_EQ(result.rows.size(), 1u);
  const auto& summary = result.rows[0];
  EXPECT_EQ(summary.at("hits"), "1") << "only the document member holds the term; the locked one is not read";

  const fs::path script = fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "src/search/tests/interop/zip_coverage.py";
  const auto listed = test_support::run_tool("/usr/bin/python3", {script.string(), docx_zip.string(), secret_zip.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.standard_error;
  const nlohmann::json expected = nlohmann::json::parse(listed.standard_output);
  EXPECT_EQ(expected["members_encrypted"], 2);
  for (const auto& [counter, value] : expected.items()) {
    EXPECT_EQ(summary.at(counter), value.dump()) << counter;
  }
}

}  // namespace
