// Runs nsf-corpus-report over the real corpus and checks each row against what is known of the file:
// the hashes and versions its manifest records, and the counts established from the files' bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/corpus.hpp"

namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Rows keyed by one column, each row a map from column name to value.
std::map<std::string, Row> read_table(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const auto columns = split(line, '\t');
  std::map<std::string, Row> rows;
  while (std::getline(in, line)) {
    const auto cells = split(line, '\t');
    Row row;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    rows[fs::path(row[key]).filename().string()] = row;
  }
  return rows;
}

TEST(CorpusReport, OneRowPerFileAgreeingWithTheManifest) {
  REQUIRE_CORPUS(dir);
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  auto run = platform::run_process({fs::path(bin) / "nsf-corpus-report", {dir.string()}});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->standard_error;
  const std::string& out = run->standard_output;
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "file\tsha256\tods\topen\tnotes\twithheld_total\twithheld_stale\twithheld_foreign\twithheld_past_end\t"
            "documents\tms\tdeletion_stubs\tskipped_buckets\titems\titems_unreadable\ttimedates_invalid\tbodies\t"
            "attachments\tattachments_sha1_ok\tattachments_unchecked_ok\tattachments_failed\tnon_note_records");
  const auto report = read_table(out, "file");

  std::ifstream manifest_file(dir / "MANIFEST.tsv");
  std::stringstream manifest_text;
  manifest_text << manifest_file.rdbuf();
  const auto manifest = read_table(manifest_text.str(), "file");
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(report.size(), manifest.size());

  for (const auto& [name, known] : manifest) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(report.count(name));
    const Row& row = report.at(name);
    EXPECT_EQ(row.at("sha256"), known.at("sha256"));
    if (known.at("sig_1A00") != "yes") {
      EXPECT_EQ(row.at("open"), "not an NSF file: expected file-header signature 1A 00, got 3C 3C");
      EXPECT_EQ(row.at("ods"), "");
      continue;
    }
    EXPECT_EQ(row.at("ods"), known.at("ods_u16@6"));
    EXPECT_EQ(row.at("open"), "ok");
    EXPECT_GT(std::stoull(row.at("notes")), 0u);
    EXPECT_EQ(std::stoull(row.at("withheld_total")), std::stoull(row.at("withheld_stale")) +
                                                         std::stoull(row.at("withheld_foreign")) +
                                                         std::stoull(row.at("withheld_past_end")));
    EXPECT_EQ(row.at("skipped_buckets"), "0");
    // Every attachment of the corpus extracts, and its digest matches where one is stored.
    EXPECT_EQ(row.at("attachments_failed"), "0");
    EXPECT_EQ(std::stoull(row.at("attachments")),
              std::stoull(row.at("attachments_sha1_ok")) + std::stoull(row.at("attachments_unchecked_ok")));
    EXPECT_LE(std::stoull(row.at("items_unreadable")), std::stoull(row.at("items")));
  }

  // Counts established from the bytes of particular files.
  struct Known {
    const char* file;
    const char* column;
    const char* value;
  };
  const Known facts[] = {
      {"OpenNTF__WorkflowForXPages__EmployeeReview.nsf", "documents", "0"},  // all deleted
      {"OpenNTF__WorkflowForXPages__EmployeeReview.nsf", "deletion_stubs", "5508"},
      {"eviskum__MFAQS-notes__NotesCPP210-problems.nsf", "deletion_stubs", "71"},
      {"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", "notes", "28"},
      {"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", "documents", "16"},
      {"Leyrer-PNP__domino-c-api-samples__attachment.nsf", "documents", "2"},
      {"OpenNTF__org.openntf.domino__empty.nsf", "notes", "5"},
      {"OpenNTF__org.openntf.nsfodp__roundtrip.nsf", "attachments_sha1_ok", "7"},
      {"eviskum__MFAQS-notes__hfinn.nsf", "attachments_unchecked_ok", "1"},
      {"eviskum__MFAQS-notes__api507ug.nsf", "items_unreadable", "0"},
      // One document keeps its summary-flagged "text" item with the non-summary values, its records
      // stored without a type word.
      {"eviskum__MFAQS-notes__api507ug.nsf", "bodies", "102"},
      // ODS 17 and 20 keep bodies without a type word: documents, forms and help texts.
      {"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", "bodies", "20"},
      {"eviskum__MFAQS-notes__NotesCPP210-problems.nsf", "bodies", "12"},
      {"Leyrer-PNP__domino-c-api-samples__attachment.nsf", "non_note_records", "15"},
  };
  for (const Known& f : facts) {
    SCOPED_TRACE(std::string(f.file) + " " + f.column);
    ASSERT_TRUE(report.count(f.file));
    EXPECT_EQ(report.at(f.file).at(f.column), f.value);
  }
}

}  // namespace
