// The cross search as evidence-run runs it over the real databases, a text file and a missing
// path: the exhibit read back by Python's csv, every hash checked with sha256sum, and each
// database's findings compared with a search of that database opened on its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "custody/chain_log.hpp"
#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

using Json = nlohmann::json;
using Row = std::vector<std::string>;

// The tool prints the hex digest first and the file name after it, so the first 64 characters are
// the SHA-256. Taking them from position 0 does not throw on empty output: a run that prints
// nothing gives an empty string, which then fails the comparison with the coverage row.
std::string sha256sum(const std::filesystem::path& file) {
  const auto out = test_support::run_tool("/usr/bin/sha256sum", {file.string()});
  return out.standard_output.substr(0, 64);
}

Json read_exhibit(const std::filesystem::path& csv) {
  // TARNWICK_SOURCE_DIR has to be set in the environment, since getenv returns null otherwise and
  // a path cannot be built from null.
  const std::filesystem::path script =
      std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "src/search/tests/corpus/read_cross_findings.py";
  const auto read = test_support::run_tool("/usr/bin/python3", {script.string(), csv.string()});
  EXPECT_EQ(read.exit_code, 0) << read.standard_error;
  // With exceptions turned off, malformed output becomes a discarded value, which the test asserts
  // on before it indexes into the exhibit.
  return Json::parse(read.standard_output, nullptr, false);
}

// The findings of `evidence-run search` over one database: its CSV rows, less the comment lines.
std::vector<Row> single_search_rows(const std::filesystem::path& database, const std::filesystem::path& out,
                                    const std::string& query) {
  // The cross run names no surfaces, so equal rows depend on its default finding the same as these
  // three do.
  const auto result = test_support::run_evidence_run(
      {"search", database.string(), out.string(), "--query", query, "--surfaces", "fields,body,attachment-names"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  // Python's csv over the rows after the comment lines and the header.
  const char* program =
      "import csv, io, json, sys\n"
      "lines = open(sys.argv[1], newline='', encoding='utf-8').read().split('\\n')\n"
      "while lines and lines[0].startswith('#'): lines.pop(0)\n"
      "rows = list(csv.reader(io.StringIO('\\n'.join(lines), newline='')))\n"
      "print(json.dumps([r for r in rows[1:] if r]))\n";
  // The program splits on line feeds alone and reads with newline='', so line breaks inside quoted
  // fields reach csv.reader as they were written.
  const auto read = test_support::run_tool("/usr/bin/python3", {"-c", program, (out / "findings.csv").string()});
  EXPECT_EQ(read.exit_code, 0) << read.standard_error;
  std::vector<Row> rows = Json::parse(read.standard_output).get<std::vector<Row>>();
  // The caller sorts its own rows too and compares whole vectors, so order does not matter but a
  // repeated finding still counts.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(CrossSearchCorpus, CoverageHashesAndPerDatabaseFindings) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const std::filesystem::path text = home.root() / "notes.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool runs.
  std::ofstream(text) << "plain text, not a database\n";
  const std::filesystem::path missing = home.root() / "removed.nsf";
  const std::filesystem::path out = home.root() / "cross";
  const std::string query = "the";

  const std::filesystem::path evidence = corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf";
  // The evidence option names the database whose custody log is read further down. The text file
  // and the missing path follow the folder, which puts them at the end of the coverage.
  const auto result = test_support::run_evidence_run({"cross-search", out.string(), "--query", query, "--evidence",
                                                      evidence.string(), "--folder", corpus.string(), text.string(),
                                                      missing.string()});
  // Two inputs that cannot be searched do not make the run fail: they are reported in the coverage
  // and the exit code stays 0.
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  ASSERT_EQ(result.rows.size(), 1u);
  const auto& summary = result.rows[0];

  const Json exhibit = read_exhibit(out / "cross-findings.csv");
  ASSERT_FALSE(exhibit.is_discarded());
  // The checks below use these positions: in coverage 1 is the hash, 2 searched, 3 notes, 4 hits
  // and 5 the reason; in findings 7 is the hash.
  const Row coverage_header = {"coverage_database", "sha256", "searched", "notes", "hits", "note"};
  const Row findings_header = {"database", "rrv", "note_class", "surface", "where", "term", "snippet", "sha256"};
  EXPECT_EQ(exhibit["coverage"]["header"].get<Row>(), coverage_header);
  EXPECT_EQ(exhibit["findings"]["header"].get<Row>(), findings_header);
  const auto coverage = exhibit["coverage"]["rows"].get<std::vector<Row>>();
  const auto findings = exhibit["findings"]["rows"].get<std::vector<Row>>();
  EXPECT_EQ(exhibit["comments"]["query"], query);
  EXPECT_EQ(exhibit["comments"]["databases"], summary.at("databases"));
  EXPECT_EQ(exhibit["comments"]["databases_searched"], summary.at("searched"));
  EXPECT_EQ(exhibit["comments"]["databases_not_searched"], summary.at("not_searched"));
  EXPECT_EQ(std::to_string(findings.size()), summary.at("hits"));

  // The list: the folder's databases in path order, then the two files as given.
  std::vector<std::filesystem::path> listed;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".nsf" || ext == ".ntf" || ext == ".nsg" || ext == ".box") listed.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so the databases are sorted before the two single
  // files go on the end. That leaves the text file at size - 2 and the missing path last.
  std::sort(listed.begin(), listed.end());
  listed.push_back(text);
  listed.push_back(missing);
  // The loops below use one index for both lists, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(coverage.size(), listed.size());

  std::uint64_t notes = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Row& row = coverage[i];
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(row[0], listed[i].filename().string());
    // A file that could not be read has no bytes to hash, so its hash is empty and the row gives
    // the reason instead.
    if (listed[i] == missing) {
      EXPECT_EQ(row[1], "");
      EXPECT_TRUE(row[5].starts_with("could not read: ")) << row[5];
      continue;
    }
    // The text file is checked here as well: a file that was read but is no database still gets
    // its hash.
    EXPECT_EQ(row[1], sha256sum(listed[i]));
    // Only searched rows add to the total that the summary must match.
    if (row[2] == "true") notes += std::stoull(row[3]);
  }
  EXPECT_EQ(std::to_string(notes), summary.at("notes"));

  const auto merge_conflict = std::find_if(coverage.begin(), coverage.end(), [](const Row& row) {
    return row[0].find("mergeconflict") != std::string::npos;
  });
  // This has to be fatal, because the next lines dereference the iterator.
  ASSERT_NE(merge_conflict, coverage.end());
  EXPECT_EQ((*merge_conflict)[2], "false");
  EXPECT_TRUE((*merge_conflict)[5].starts_with("not a readable NSF: BadFileSignature")) << (*merge_conflict)[5];
  EXPECT_EQ(coverage[listed.size() - 2][2], "false") << "the text file";

  // The export is recorded in the custody log of the evidence open at the time.
  bool recorded = false;
  // The log's path is derived from the hash of the evidence file. Entries with other actions are
  // skipped, and the flag shows that at least one export entry was there.
  for (const auto& entry : custody::read_custody_entries(custody::make_custody_log_path(sha256sum(evidence)))) {
    if (entry.action != "CROSS_SEARCH_EXPORT") continue;
    recorded = true;
    EXPECT_EQ(entry.target, (out / "cross-findings.csv").string());
    EXPECT_EQ(entry.detail, "cross-database findings");
  }
  EXPECT_TRUE(recorded);

  // Each searched database's findings are those of a search of that database alone.
  std::size_t compared = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (coverage[i][2] != "true") continue;
    SCOPED_TRACE(listed[i].filename().string());
    std::vector<Row> mine;
    for (const Row& finding : findings) {
      // Findings are matched to their database by hash, not by name, which relies on the databases
      // having different contents. The range from 1 up to but not including 7 drops the database
      // name and the hash, leaving the six columns from rrv to snippet that a single search
      // writes.
      if (finding[7] == coverage[i][1]) mine.push_back(Row(finding.begin() + 1, finding.begin() + 7));
    }
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(std::to_string(mine.size()), coverage[i][4]);
    // The index gives each single search its own output directory, such as single0 for the first
    // database.
    EXPECT_EQ(mine, single_search_rows(listed[i], home.root() / ("single" + std::to_string(i)), query));
    ++compared;
  }
  // Without this floor the test could pass with every database skipped as not searched.
  EXPECT_GT(compared, 20u);
}

}  // namespace
