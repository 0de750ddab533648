// SAVE ALL RECORDS and the static analysis of a selected record.

#include <gtest/gtest.h>


#include "carving/records.hpp"
#include "support/file_text.hpp"
#include "support/temp_env.hpp"

namespace {

// Exports a list of records to a scratch folder and checks the files and manifest found there,
// then checks what the analysis reports for records it cannot read. Each test builds its evidence
// bytes and rows by hand, so the expected offsets, lengths and counts follow from the literals in
// the test.
TEST(SaveAllRecords, WritesUsableRecordsAndListsThemAll) {
  test_support::ScratchHome home;
  std::vector<std::uint8_t> evidence(0x3000, 0x11);
  const std::string pdf = "%PDF-1.4";
  std::copy(pdf.begin(), pdf.end(), evidence.begin() + 0x1234);
  // The three rows with a length are the three files of the expected message; the two without one
  // still count among the five in the manifest.
  const std::vector<carving::RecordRow> rows = {
      {"aa", true, 0x20, 0x1234, "pdf", 0x10, 0x2D25},
      {"", false, 0, 0x2000, std::nullopt, 0x11, 0x0007},
      {"bb", true, 0x10, 0x100, std::nullopt, 0x12, 0x1111},
      {"", false, 0, 0x2FFC, std::nullopt, 0x13, 0x0008},
      {"cc", true, 0x10, 0x200, std::nullopt, 0x14, 0x1111},
  };
  const carving::RecordsInputs in{rows, 0, 0, evidence, true, "/cases/e.nsf", "ff00", std::nullopt, nullptr};
  const auto folder = home.root() / "records";
  const carving::ExportOutcome outcome = carving::write_all_records(in, folder);
  ASSERT_TRUE(outcome.written) << outcome.message;
  EXPECT_EQ(outcome.message, "Wrote 3 record(s) and a manifest to " + folder.string());
  EXPECT_EQ(test_support::read_file_text(folder / "record-0x00000010-at-0x1234.pdf").substr(0, 8), pdf);
  EXPECT_TRUE(std::filesystem::exists(folder / "record-0x00000012-at-0x100.bin"));
  const std::string manifest = test_support::read_file_text(folder / "records.sha256.csv");
  EXPECT_NE(manifest.find("# records,5\n# records_without_a_declared_length,2\n"), std::string::npos);
  EXPECT_NE(manifest.find("\n0x00000010,0x1234,0x2D25,32,aa,pdf\n"), std::string::npos);
  EXPECT_NE(manifest.find("\n0x00000011,0x2000,0x0007,unknown,not hashed,unrecognised\n"), std::string::npos);
  // One line end for each of the five rows and seven for the other lines.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 7 + 5);
}

TEST(RecordAnalysis, RecordsThatCannotBeReadAreUnexamined) {
  const std::vector<std::uint8_t> evidence(0x100, 0);
  const carving::RecordRow no_length{"", false, 0, 0x10, std::nullopt, 1, 7};
  // The offset lies inside the evidence but the end does not: 0x10 + 0x200 = 0x210, past its 0x100
  // bytes.
  const carving::RecordRow past_end{"", true, 0x200, 0x10, std::nullopt, 1, 7};
  for (const auto& row : {no_length, past_end}) {
    const auto findings = carving::analyze_record(row, evidence);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "Record could not be read");
    EXPECT_EQ(findings[0].severity, shared::Severity::Unexamined);
  }
}

}  // namespace
