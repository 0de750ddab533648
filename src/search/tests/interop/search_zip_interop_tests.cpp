// A database whose attachments are archives made by Info-ZIP zip (an office-document tree and a
// password-protected one), searched through evidence-run; its archive counters are compared with
// what Python's zipfile lists in the same archives.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Zips a folder's contents (names relative to it) and returns the archive's path.
fs::path zip_folder(const fs::path& folder, std::vector<std::string> options) {
  const fs::path archive = folder.parent_path() / (folder.filename().string() + ".zip");
  std::vector<std::string> arguments = {"-C", folder.string(), "/usr/bin/zip"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {"-r", "-q", archive.string(), "."});
  const auto run = test_support::run_tool("/usr/bin/env", arguments);
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  return archive;
}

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
  const fs::path docx_zip = zip_folder(docx, {});
  const fs::path secret_zip = zip_folder(secret, {"-P", "hunter2"});

  std::vector<test_support::SearchNoteSpec> notes(2);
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
