// nsf-synth writes a database and `evidence-run open` opens it through the window's open: the counts
// are those written, the hash is the file's, and the file is reported unchanged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  return cells;
}

TEST(EvidenceRunOpen, SynthesisedDatabaseOpensWithItsCountsAndHash) {
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  test_support::ScratchHome home;
  const fs::path database = home.root() / "synthetic.nsf";

  const auto made = test_support::run_tool(fs::path(bin) / "nsf-synth", {"300", "700", database.string()});
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  EXPECT_EQ(made.standard_output, std::to_string(fs::file_size(database)) + "\n");
  // An existing file is never overwritten.
  EXPECT_EQ(test_support::run_tool(fs::path(bin) / "nsf-synth", {"3", "700", database.string()}).exit_code, 1);

  const auto opened = test_support::run_tool(fs::path(bin) / "evidence-run", {"open", database.string()});
  ASSERT_EQ(opened.exit_code, 0) << opened.standard_error;
  std::istringstream out(opened.standard_output);
  std::string header, values;
  std::getline(out, header);
  std::getline(out, values);
  EXPECT_EQ(header, "file\tnotes\twithheld\tdocuments\tsha256\tchanged\tms\trss_anon_kib");
  const std::vector<std::string> row = split(values);
  ASSERT_EQ(row.size(), 8u);
  const auto bytes = shared::read_whole_file(database, std::size_t{1} << 24);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(row[0], database.string());
  EXPECT_EQ(row[1], "300");
  EXPECT_EQ(row[2], "0");
  EXPECT_EQ(row[3], "300");
  EXPECT_EQ(row[4], shared::format_sha256_hex(shared::sha256(*bytes)));
  EXPECT_EQ(row[5], "false");
  EXPECT_GT(std::stoull(row[7]), 0u);

  const fs::path text = home.root() / "notes.txt";
  std::ofstream(text) << "plain text, not a database";
  const auto not_a_database = test_support::run_tool(fs::path(bin) / "evidence-run", {"open", text.string()});
  EXPECT_EQ(not_a_database.exit_code, 1);
  EXPECT_EQ(not_a_database.standard_error,
            "Cannot open " + text.string() + " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.\n");
}

}  // namespace
