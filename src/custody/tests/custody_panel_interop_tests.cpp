// What the custody and container panels write, read back by programs that know nothing of this tool:
// Python's csv module for the filing copy, unzip and sha256sum for the container.
#include <gtest/gtest.h>

#include <string>

#include "custody/container_panel.hpp"
#include "custody/custody_panel.hpp"
#include "custody_test_support.hpp"
#include "shared/json_file.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_file_dialogs.hpp"

namespace {

using custody_test::BoundLog;
using custody_test::read_text;
using custody_test::write_text;
namespace fs = std::filesystem;

// Every row of a CSV file as Python's csv module reads it, as JSON.
shared::Json read_csv_with_python(const fs::path& csv) {
  const auto out = test_support::run_tool(
      "/usr/bin/python3", {"-c",
                           "import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))\n",
                           csv.string()});
  EXPECT_EQ(out.exit_code, 0) << out.standard_error;
  return shared::Json::parse(out.standard_output);
}

TEST(CustodyCsvInterop, PythonReadsCountsVerdictsAndEveryEntry) {
  BoundLog bound;
  bound.append("MARK", "0x00000010", "unid-1");
  ASSERT_TRUE(custody::seal_custody_segment(bound.log).ok());
  bound.append("SEARCH", "invoice", "3 hits over 9 notes scanned, \"quoted\"");  // segment 2, open
  // One byte of the sealed segment changed.
  std::string sealed = read_text(bound.segment(1));
  sealed[sealed.find("unid-1")] = 'U';
  write_text(bound.segment(1), sealed);

  const fs::path csv = bound.home.root() / "copy.csv";
  test_support::ScriptedFileDialogs dialogs;
  dialogs.answer(csv);
  custody::CustodyPanelState state;
  const std::vector<fs::path> segments = custody::existing_custody_segments(bound.log);
  ASSERT_EQ(segments.size(), 2u);
  const auto outcome = custody::export_custody_csv(state, dialogs, bound.log, segments);
  ASSERT_TRUE(outcome && !outcome->failed) << (outcome ? outcome->text : "cancelled");
  EXPECT_FALSE(fs::exists(csv.string() + ".tmp"));

  const shared::Json rows = read_csv_with_python(csv);
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[0], shared::Json({"# tool", "tarnwick-rid-azorad 1.2.89"}));
  EXPECT_EQ(rows[1][0], "# exported_utc");
  EXPECT_EQ(rows[2], shared::Json({"# segments", "2"}));
  EXPECT_EQ(rows[3], shared::Json({"# segments_not_sealed", "1"}));
  EXPECT_EQ(rows[4], shared::Json({"# segments_failing_verification", "1"}));
  EXPECT_EQ(rows[5], shared::Json::array());
  EXPECT_EQ(rows[6], shared::Json({"segment", "sha256", "actions", "sealed", "verdict", "rfc3161_token"}));
  const std::string digest =
      test_support::run_tool("/usr/bin/sha256sum", {bound.segment(1).string()}).standard_output.substr(0, 64);
  EXPECT_EQ(rows[7][0], bound.segment(1).filename().string());
  EXPECT_EQ(rows[7][1], digest);
  EXPECT_EQ(rows[7][3], "true");
  EXPECT_TRUE(rows[7][4].get<std::string>().starts_with("SIGNATURE INVALID - ")) << rows[7][4];
  EXPECT_EQ(rows[7][5], "none");
  EXPECT_EQ(rows[8][3], "false");
  EXPECT_EQ(rows[8][4], "not sealed");
  EXPECT_EQ(rows[9], shared::Json::array());
  EXPECT_EQ(rows[10], shared::Json({"segment", "timestamp", "session", "action", "holder", "target", "detail"}));

  std::size_t row = 11;
  for (const fs::path& segment : segments) {
    for (const custody::CustodyEntry& entry : custody::read_custody_entries(segment)) {
      ASSERT_LT(row, rows.size());
      EXPECT_EQ(rows[row], shared::Json({segment.filename().string(), entry.timestamp, entry.session, entry.action,
                                         entry.holder, entry.target, entry.detail}));
      ++row;
    }
  }
  EXPECT_EQ(row, rows.size());
  EXPECT_NE(read_text(csv).find(",\"3 hits over 9 notes scanned, \"\"quoted\"\"\"\n"), std::string::npos);
}

TEST(CustodyCsvInterop, NeverWritesOverTheEvidenceOrASegment) {
  BoundLog bound;
  const fs::path evidence = bound.home.root() / "evidence.nsf";
  write_text(evidence, "evidence bytes");
  bound.log.evidence_path = evidence.string();
  const std::string segment_before = read_text(bound.segment(1));
  const std::vector<fs::path> segments = custody::existing_custody_segments(bound.log);
  const fs::path link = bound.home.root() / "link.csv";
  fs::create_hard_link(evidence, link);

  for (const fs::path& target : {evidence, link, bound.segment(1)}) {
    test_support::ScriptedFileDialogs dialogs;
    dialogs.answer(target);
    custody::CustodyPanelState state;
    const auto outcome = custody::export_custody_csv(state, dialogs, bound.log, segments);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->failed) << target;
    EXPECT_TRUE(state.csv_status && state.csv_status->is_error);
  }
  EXPECT_EQ(read_text(evidence), "evidence bytes");
  EXPECT_EQ(read_text(bound.segment(1)), segment_before);
}

TEST(ContainerPanelInterop, BuiltContainerPassesUnzipAndVerifiesUntilAMemberChanges) {
  BoundLog bound;
  bound.append("MARK", "0x00000010", "unid");
  write_text(bound.home.root() / "report.html", "<html>report</html>");
  write_text(bound.home.root() / "gone.eml", "soon deleted");
  std::vector<custody::SessionArtifact> artifacts = {
      {bound.home.root() / "report.html", custody::ArtifactKind::Report, true, custody_test::kEvidence},
      {bound.home.root() / "gone.eml", custody::ArtifactKind::NoteExport, true, custody_test::kEvidence}};
  fs::remove(bound.home.root() / "gone.eml");

  auto key = custody::session_signing_key();
  ASSERT_TRUE(key.ok());
  custody::ContainerPanelInput input{"0123456789ab", "/cases/evidence.nsf", custody_test::kEvidence,
                                     custody::existing_custody_segments(bound.log), *key, nullptr};
  const fs::path zip = bound.home.root() / "bundle.zip";
  test_support::ScriptedFileDialogs dialogs;
  dialogs.answer(zip);
  custody::ContainerPanelState state;
  const auto summary = custody::build_container(state, dialogs, artifacts, input);
  ASSERT_TRUE(summary.has_value()) << state.last_build->text;
  EXPECT_EQ(summary->output_path, zip);
  EXPECT_EQ(summary->file_count, 2u);

  const auto tested = test_support::run_tool("/usr/bin/unzip", {"-t", zip.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.standard_output;
  const fs::path out = bound.home.root() / "extracted";
  ASSERT_EQ(test_support::run_tool("/usr/bin/unzip", {"-q", zip.string(), "-d", out.string()}).exit_code, 0);
  const shared::Json manifest = shared::Json::parse(read_text(out / "manifest.json"));
  ASSERT_EQ(manifest["files"].size(), 2u);
  EXPECT_EQ(manifest["files"][0]["arcname"], "data/00_report.html");
  EXPECT_EQ(manifest["files"][1]["arcname"], "data/01_" + bound.segment(1).filename().string());
  for (const auto& file : manifest["files"]) {
    const auto sum = test_support::run_tool("/usr/bin/sha256sum", {(out / file["arcname"].get<std::string>()).string()});
    EXPECT_EQ(sum.standard_output.substr(0, 64), file["sha256"]);
  }

  dialogs.answer(zip);
  custody::verify_chosen_container(state, dialogs);
  EXPECT_TRUE(state.last_verdict->starts_with("OK: ")) << *state.last_verdict;

  // The same archive with one data member's bytes changed, written by Python's zipfile.
  const fs::path changed = bound.home.root() / "changed.zip";
  const auto rewrite = test_support::run_tool(
      "/usr/bin/python3", {"-c",
                           "import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w') as dst:\n"
                           "    for info in src.infolist():\n"
                           "        data = src.read(info)\n"
                           "        if info.filename == 'data/00_report.html': data = data.replace(b'report', b'REPORT')\n"
                           "        dst.writestr(info, data)\n",
                           zip.string(), changed.string()});
  ASSERT_EQ(rewrite.exit_code, 0) << rewrite.standard_error;
  dialogs.answer(changed);
  custody::verify_chosen_container(state, dialogs);
  EXPECT_TRUE(state.last_verdict->starts_with("FAILED: ")) << *state.last_verdict;
}

}  // namespace
