// Every corpus database through evidence-run support-extract: an independent Python reader checks
// each extract against the file's own bytes, and the census agrees with nsf-corpus-report's
// attachment columns.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

// nsf-corpus-report's rows by file name.
std::map<std::string, std::map<std::string, std::string>> corpus_report(const std::filesystem::path& corpus) {
  // Both programs are looked up in one folder, the one that holds evidence-run.
  const auto out = test_support::run_tool(test_support::evidence_run_program().parent_path() / "nsf-corpus-report",
                                          {corpus.string()}, std::chrono::minutes(5));
  std::istringstream lines(out.standard_output);
  std::string line;
  // The first line holds the column names, and its cells become the keys of each row below.
  std::getline(lines, line);
  const std::vector<std::string> columns = test_support::split_tab_row(line);
  std::map<std::string, std::map<std::string, std::string>> rows;
  while (std::getline(lines, line)) {
    const std::vector<std::string> cells = test_support::split_tab_row(line);
    std::map<std::string, std::string> row;
    // A short line leaves its last columns out of the map, so a later at() on one of them throws
    // instead of comparing an empty string. Cells beyond the header are dropped.
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    // The key is the bare file name because the test looks rows up by the name it gets from the
    // directory listing.
    rows[std::filesystem::path(row["file"]).filename().string()] = row;
  }
  return rows;
}

TEST(DiagnosticExtractCorpus, EveryDatabaseReadsBackAndTheCensusAgrees) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const auto report = corpus_report(corpus);
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  const std::filesystem::path checker =
      std::filesystem::path(source != nullptr ? source : ".") / "src/support/tests/extract_check.py";
  // Counts the databases that went through the whole comparison; files the report could not open
  // do not add to it.
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    // The manifest sits beside the databases and is not one of them.
    if (name == "MANIFEST.tsv" || !entry.is_regular_file()) continue;
    SCOPED_TRACE(name);
    const std::filesystem::path out = home.root() / name;
    const auto run = test_support::run_evidence_run({"support-extract", entry.path().string(), out.string()});
    // An assertion here ends the whole test, not just this file's turn, and it guards the at()
    // below from throwing.
    ASSERT_TRUE(report.contains(name));
    const auto& row = report.at(name);
    if (row.at("open") != "ok") {
      // Not a database (the merge-conflict copy): no bytes are held, so there is no extract.
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.standard_error.find("no database is loaded"), std::string::npos) << run.standard_error;
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    // The checker reads the original file as well as the two outputs, so its verdict does not rest
    // on the extract alone. Its output becomes the failure message.
    const auto checked_run = test_support::run_tool(
        "/usr/bin/python3", {checker.string(), entry.path().string(), (out / "nsf-support-extract.txt").string(),
                             (out / "support-report.txt").string()});
    EXPECT_EQ(checked_run.exit_code, 0) << checked_run.standard_output;
    const auto& summary = run.rows.at(0);
    // The report splits good attachments into two columns where the census has one number: 3 and 2
    // there must be 5 here.
    EXPECT_EQ(std::stoull(summary.at("census_verified")),
              std::stoull(row.at("attachments_sha1_ok")) + std::stoull(row.at("attachments_unchecked_ok")));
    EXPECT_EQ(summary.at("census_failed"), row.at("attachments_failed"));
    EXPECT_GT(std::stoull(summary.at("hex_rows")), 0u);
    ++checked;
  }
  // With an empty or mostly unreadable corpus the loop would pass without comparing much, so a
  // minimum number of databases is required.
  EXPECT_GE(checked, 20u);
}

}  // namespace
