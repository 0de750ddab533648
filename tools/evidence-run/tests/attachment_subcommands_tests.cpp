// The inventory, save-attachments and yara subcommands over the attachment fixture database: their
// summary rows and files, and the refusal of a file that is not a database.

#include <gtest/gtest.h>

#include <fstream>

#include "shared/file_io.hpp"
#include "support/attachment_fixture.hpp"
#include "support/evidence_run.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the subcommands against a fixture database written afresh for each test into a scratch
// home, and checks the exit code, the summary row and the files left in the output folder. The
// constructor writes the database before the test body starts, and the paths are passed on the
// command line. The expected figures belong to the fixture's content, so a change there has to be
// carried into these tests.
class AttachmentSubcommands : public ::testing::Test {
 protected:
  AttachmentSubcommands() {
    const std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a subcommand opens it.
    std::ofstream(database_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads at most 1 MiB, which bounds the outputs these tests can look at.
  std::string read(const fs::path& path) { return shared::read_whole_file(path, 1 << 20).value(); }

  // Must stay the first member: members are initialised in declaration order, and both paths below
  // are built from its root.
  test_support::ScratchHome home_;
  fs::path database_ = home_.root() / "fixture.nsf";
  fs::path out_ = home_.root() / "out";
};

TEST_F(AttachmentSubcommands, InventoryCountsAndVerifiesEveryRow) {
  const auto run = test_support::run_evidence_run({"inventory", database_.string(), out_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  ASSERT_EQ(run.rows.size(), 1u);
  // The figures hang together: 2 images and 6 files make the 8 catalogued, and the 7 verified are
  // those 8 less the one that is name-only.
  const std::map<std::string, std::string> expected = {
      {"notes", "6"},     {"notes_scanned", "6"},   {"catalogued", "8"},      {"name_only", "1"},
      {"images", "2"},    {"files", "6"},           {"mismatches", "1"},      {"content_bytes", "681"},
      {"sha256_verified", "7"}, {"sha256_mismatch", "0"}};
  for (const auto& [column, value] : expected) EXPECT_EQ(run.rows[0].at(column), value) << column;
  EXPECT_TRUE(read(out_ / "inventory.json").starts_with(R"([[{"note_index":0,"rrv":32,"index_in_note":0,)"));
}

// The filter is given with a leading space and in capitals, so the three rows are found only if it
// is normalised before matching.
TEST_F(AttachmentSubcommands, SaveAttachmentsHonoursTheFilter) {
  const auto run = test_support::run_evidence_run(
      {"save-attachments", database_.string(), out_.string(), "--filter", " .TXT"});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(run.rows[0].at("listed"), "3");
  EXPECT_EQ(run.rows[0].at("saved"), "3");
  EXPECT_EQ(run.rows[0].at("bytes_written"), "352");
  EXPECT_EQ(run.rows[0].at("manifest"), (out_ / "attachments.sha256.csv").string());
  EXPECT_TRUE(fs::exists(out_ / "00000034_0_a_b_.txt"));

  // The second run gets a folder of its own, so its files do not mix with the first run's. Its
  // single row agrees with the one mismatch the inventory test expects.
  const auto mismatches =
      test_support::run_evidence_run({"save-attachments", database_.string(), (out_ / "m").string(), "--mismatches-only"});
  EXPECT_EQ(mismatches.rows[0].at("listed"), "1");
}

// The one rule compares the first four bytes, read big-endian, and should hit a single target. The
// 13 targets split into 12 scanned and 1 unscannable.
TEST_F(AttachmentSubcommands, YaraWritesItsResultsAndCustodyDetail) {
  const fs::path rules = home_.root() / "rules.yar";
  std::ofstream(rules) << "rule Gif : picture { condition: uint32be(0) == 0x47494638 }\n";
  const auto run = test_support::run_evidence_run({"yara", database_.string(), rules.string(), out_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(run.rows[0].at("targets"), "13");
  EXPECT_EQ(run.rows[0].at("scanned"), "12");
  EXPECT_EQ(run.rows[0].at("unscannable"), "1");
  EXPECT_EQ(run.rows[0].at("with_hits"), "1");
  const std::string tsv = read(out_ / "yara.tsv");
  // The rules column stays empty for a scanned target without a hit, so that line ends in a tab.
  EXPECT_TRUE(tsv.starts_with("position\tsource\trrv\tnote_index\tlabel\tscanned\trules\n"
                              "0\tattachment\t0x00000020\t0\timage_1.png\tyes\t\n"
                              "1\tattachment\t0x00000020\t0\timage_2.gif\tyes\tGif\n"));
  // The unscannable target keeps its line, with "no" in the scanned column, instead of being
  // dropped.
  EXPECT_NE(tsv.find("3\tattachment\t0x00000024\t1\tlost.bin\tno\t\n"), std::string::npos);
  // The ruleset hash is taken from the run's own summary, so this checks that the two outputs
  // agree and not one fixed digest.
  EXPECT_EQ(read(out_ / "yara-custody.txt"), rules.string() + " (1 rules from 1 file(s), sha256 " +
                                                  run.rows[0].at("ruleset_sha256") +
                                                  ") - 12 scanned, 1 unscannable, 1 with hits\n");
}

// Only the exit code and the presence of an error text are checked, so the wording is free to
// change.
TEST_F(AttachmentSubcommands, ANonDatabaseFailsWithItsError) {
  std::ofstream(home_.root() / "notes.txt") << "not a database";
  for (const char* subcommand : {"inventory", "save-attachments"}) {
    const auto run = test_support::run_evidence_run({subcommand, (home_.root() / "notes.txt").string(), out_.string()});
    EXPECT_EQ(run.exit_code, 1) << subcommand;
    EXPECT_FALSE(run.standard_error.empty());
  }
}

}  // namespace
