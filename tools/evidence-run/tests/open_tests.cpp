// nsf-synth writes a database and `evidence-run open` opens it through the window's open: the counts
// are those written, the hash is the file's, and the file is reported unchanged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "support/evidence_run.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

// Both tools run as child processes, so the test sees what a user would: exit codes, standard
// output and standard error. The ASSERT checks come before anything that depends on them, so a
// failed run ends the test there.
TEST(EvidenceRunOpen, SynthesisedDatabaseOpensWithItsCountsAndHash) {
  test_support::ScratchHome home;
  const fs::path database = home.root() / "synthetic.nsf";
  const fs::path synth = test_support::evidence_run_program().parent_path() / "nsf-synth";

  const auto made = test_support::run_tool(fs::absolute(synth), {"300", "700", database.string()});
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  // The printed size is the length of the image in memory, so comparing it with the file on disk
  // also catches a short write.
  EXPECT_EQ(made.standard_output, std::to_string(fs::file_size(database)) + "\n");
  // An existing file is never overwritten.
  EXPECT_EQ(test_support::run_tool(fs::absolute(synth), {"3", "700", database.string()}).exit_code, 1);

  const auto opened = test_support::run_evidence_run({"open", database.string()});
  ASSERT_EQ(opened.exit_code, 0) << opened.standard_error;
  ASSERT_EQ(opened.rows.size(), 1u);
  auto row = opened.rows.front();
  const auto bytes = shared::read_whole_file(database, std::size_t{1} << 24);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_GT(std::stod(row.at("ms")), 0.0);
  EXPECT_GT(std::stoull(row.at("rss_anon_kib")), 0u);
  // Time and memory differ from run to run, so they are only checked to be above zero and then
  // removed. What remains is compared as a whole map: a missing, changed or additional column
  // fails the test.
  row.erase("ms");
  row.erase("rss_anon_kib");
  EXPECT_EQ(row, (std::map<std::string, std::string>{{"file", database.string()},
                                                     {"notes", "300"},
                                                     {"withheld", "0"},
                                                     {"documents", "300"},
                                                     {"sha256", shared::format_sha256_hex(shared::sha256(*bytes))},
                                                     {"changed", "false"}}));

  const fs::path text = home.root() / "notes.txt";
  std::ofstream(text) << "plain text, not a database";
  const auto not_a_database = test_support::run_evidence_run({"open", text.string()});
  // The whole of standard error is compared, final line break included, so an additional message
  // would fail here too.
  EXPECT_EQ(not_a_database.exit_code, 1);
  EXPECT_EQ(not_a_database.standard_error,
            "Cannot open " + text.string() + " - see the REPORT UNSUPPORTED FILE TO TARNWICK window.\n");
}

}  // namespace
