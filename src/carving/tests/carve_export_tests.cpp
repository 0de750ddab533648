// The carve exports: CSV and JSON Lines texts and the folder of candidate records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "carving/carve_export.hpp"
#include "shared/json_file.hpp"
#include "support/carve_image.hpp"
#include "support/file_text.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using carving::CarvedRow;

// std::getline returns no extra empty line for a closing line feed, so the line counts asserted
// below are the lines of text the export really holds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file holding one candidate at 0x2B0 with items Subject, Form, Subject and an unnamed 0x0123.
struct ExportFixture {
  // 0x800 bytes is 2048: the record planted at 0x2B0 (688) fits, while a row placed at 0x7F0
  // (2032) has only 16 bytes left before the end.
  std::vector<std::uint8_t> file = std::vector<std::uint8_t>(0x800, 0);
  // The index into this table is an item's name id: 1 is Subject, 2 is Form. Id 0x0123 lies past
  // its three entries, which is how the fixture gets an item without a name.
  std::vector<std::string> names = {"", "Subject", "Form"};
  std::vector<std::uint8_t> kinds = {0, 0, 0};
  std::vector<CarvedRow> rows;
  // No field here holds 2, the number of rows, so a test that expects 2 candidates can tell a
  // count of rows from a figure copied out of the statistics.
  carving::CarveRunStats stats{0x800, 5, 1, 3, 0, 1, false, false};
  ExportFixture() {
    test_support::PlannedNote note = test_support::plain_note(0x123, 0);
    note.items = {{1, 0x0004, test_support::text_value("first"), {}},
                  {2, 0x0004, test_support::text_value("Memo"), {}},
                  {1, 0x0004, test_support::text_value("second"), {}},
                  {0x0123, 0x0004, test_support::text_value("odd"), {}}};
    // The planting has to come before the next line, which validates the record from the bytes in
    // the file and builds the row from the result.
    test_support::plant_notes(file, {{0x2B0, note}});
    rows.push_back(carving::build_carved_row(0x2B0, *nsf::validate_note_candidate(file, 0x2B0)));
    // The second row copies the first and changes two things: an offset where the record no longer
    // fits into the file, and no modified time. No record is planted there, so it stands for a
    // candidate whose bytes cannot be exported.
    CarvedRow past_end = rows[0];
    past_end.file_offset = 0x7F0;
    past_end.modified.reset();
    rows.push_back(past_end);
  }
  // The inputs are put together at each call, so a test changes rows or stats first and then calls
  // this again.
  carving::CarveExportInputs inputs(std::string source = "/cases/e.nsf") const {
    return {rows, stats, "aa11", std::move(source), file, true, names, kinds, std::nullopt, 100};
  }
};

TEST(CarveCsv, StatisticsLinesAndRows) {
  ExportFixture f;
  auto lines = lines_of(carving::carve_csv_text(f.inputs("/cases/a\nb.nsf")));
  // Twelve lines that start with #, the column names, and one line for each of the two rows.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "# tool,tarnwick-rid-azorad 1.2.89");
  EXPECT_EQ(lines[1], "# source,/cases/a\u240Ab.nsf");  // a line feed in the path cannot start a line
  EXPECT_EQ(lines[10], "# resumed_from_offset,0x0");
  EXPECT_EQ(lines[11], "# NOTE: these are CANDIDATES recovered by structural validation, not identity-verified notes.");
  // The offset is printed without padding and the RRV identifier with eight digits. The planted
  // UNID counts up from the identifier's low byte, so 0x123 gives 23 24 25 and so on.
  EXPECT_EQ(lines[13].rfind("0x2B0,0x00000123,232425262728292A2B", 0), 0u);
  EXPECT_NE(lines[13].find(",0x0001,Document,"), std::string::npos);
  EXPECT_EQ(lines[14].substr(lines[14].size() - 3), ",,7");  // no modified time: empty field

  // A scan resumed once: the offset line shows the new position and the note after it changes its
  // wording, both at the same line numbers as before. The exporter prints the offset as given,
  // although it is far larger than this file.
  f.stats.sittings = 2;
  f.stats.resumed_from_offset = 0x8000000;
  lines = lines_of(carving::carve_csv_text(f.inputs()));
  EXPECT_EQ(lines[10], "# resumed_from_offset,0x8000000");
  EXPECT_EQ(lines[11].rfind("# NOTE: this scan was assembled across more than one sitting", 0), 0u);
}

// One JSON object stands on each line, the run first and then the rows, so each line is parsed by
// itself.
TEST(CarveJsonl, RepeatedNamesUnnamedIdsAndRowsPastTheEnd) {
  const ExportFixture f;
  const auto lines = lines_of(carving::carve_jsonl_text(f.inputs()));
  ASSERT_EQ(lines.size(), 3u);
  const auto head = *shared::parse_json_strict(lines[0]);
  EXPECT_EQ(head["record"], "carve_run");
  // The number of rows exported, not a counter of the scan.
  EXPECT_EQ(head["candidates"], 2);
  EXPECT_EQ(head["note"],
            "These are CANDIDATE records recovered by structural validation. They have no RRV entry to verify their "
            "identity against, and their field values are what the bytes say. They are not identity-verified notes.");
  const auto first = *shared::parse_json_strict(lines[1]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first["fields"].items()) keys.push_back(key);
  // JSON keys must differ, so the second Subject gets the suffix #2 and the item without a name
  // gets its id in hex. The comparison also fixes the order, which is that of the items in the
  // record.
  EXPECT_EQ(keys, (std::vector<std::string>{"Subject", "Form", "Subject#2", "0x0123"}));
  EXPECT_EQ(first["fields"]["Subject#2"], "second");
  EXPECT_EQ(first["fields_recovered"], 4);
  EXPECT_EQ(first["note_class"], "0x0001");
  const auto second = *shared::parse_json_strict(lines[2]);
  // The record at 0x7F0 cannot be read whole, so the count is null; a 0 would claim a record that
  // was read and had no items.
  EXPECT_TRUE(second["fields_recovered"].is_null());
  EXPECT_TRUE(second["modified"].is_null());
  EXPECT_TRUE(second["fields"].empty());
}

// A row that cannot be written does not fail the export: the outcome still counts as written, and
// the manifest accounts for the row left out.
TEST(CarveRecordsFolder, WritesRecordsAndManifest) {
  test_support::ScratchHome home;
  const ExportFixture f;
  const auto folder = home.root() / "out";
  const auto outcome = carving::write_candidate_records(f.inputs(), folder);
  ASSERT_TRUE(outcome.written) << outcome.message;
  EXPECT_EQ(outcome.path, folder / "candidates.sha256.csv");
  const auto lines = lines_of(test_support::read_file_text(outcome.path));
  ASSERT_EQ(lines.size(), 8u);
  // Both rows are counted here although only one gets a file; the last line of the manifest names
  // the other.
  EXPECT_EQ(lines[3], "# candidates,2");
  EXPECT_EQ(lines[4],
            "# NOTE: these are CANDIDATE records recovered by structural validation. They have no RRV entry to verify "
            "their identity against, which is why they were carved rather than enumerated. They are not "
            "identity-verified notes.");
  EXPECT_EQ(lines[6].rfind("candidate-0x2B0-rrv-0x00000123.bin,0x2B0,0x00000123,", 0), 0u);
  EXPECT_EQ(lines[7], "# candidates_not_written,1,their declared size runs past the end of the file");
  const std::string bytes = test_support::read_file_text(folder / "candidate-0x2B0-rrv-0x00000123.bin");
  // The file must hold the record alone, exactly as many bytes as its declared size and unchanged
  // from the evidence.
  EXPECT_EQ(bytes, std::string(f.file.begin() + 0x2B0, f.file.begin() + 0x2B0 + f.rows[0].size));
}

TEST(CarveRecordsFolder, FailuresSayWhatIsLeftBehind) {
  test_support::ScratchHome home;
  ExportFixture f;
  const auto rows = f.rows;
  // Without rows the export ends with its own message; the saved copy is put back afterwards for
  // the second failure.
  f.rows.clear();
  EXPECT_EQ(carving::write_candidate_records(f.inputs(), home.root() / "none").message, "no candidates to export");
  f.rows = rows;
  // A folder holding a directory where the record file would go: the failure names what was written.
  std::filesystem::create_directories(home.root() / "busy" / "candidate-0x2B0-rrv-0x00000123.bin");
  // A directory cannot be opened as a file for writing, so the first record already fails and the
  // message counts 0 files.
  const auto failed = carving::write_candidate_records(f.inputs(), home.root() / "busy");
  EXPECT_FALSE(failed.written);
  EXPECT_NE(failed.message.find("(0 candidate file(s) already written to "), std::string::npos) << failed.message;
}

TEST(CarveExportDialogs, EvidenceIsNeverATarget) {
  test_support::ScratchHome home;
  const ExportFixture f;
  const auto evidence = home.root() / "evidence.nsf";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // export runs.
  std::ofstream(evidence) << "evidence";
  auto inputs = f.inputs();
  inputs.evidence_path = evidence;
  test_support::ScriptedFileDialogs dialogs;
  // The scripted dialog answers with the evidence file itself, as a user might pick it by mistake.
  dialogs.answer(evidence);
  const auto outcome = carving::export_candidates_csv(inputs, dialogs, std::chrono::system_clock::now());
  // An outcome with written false is a refusal; an empty optional, as checked at the end, means
  // that the dialog was cancelled. Callers must keep the two apart.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->written);
  EXPECT_EQ(test_support::read_file_text(evidence), "evidence");
  EXPECT_EQ(dialogs.asked().back().request.title, "Export carved candidates");
  dialogs.cancel();
  EXPECT_FALSE(carving::export_candidates_jsonl(inputs, dialogs, std::chrono::system_clock::now()).has_value());
}

}  // namespace
