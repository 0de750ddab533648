// Every corpus database with notes reported as HTML and as PDF through evidence-run (the window's
// open, the scripted save dialog, GENERATE REPORT and the shell's bookkeeping), each report checked
// by independent readers: html5lib, qpdf, poppler's tools and sha256sum. Form texts in Greek, Korean
// and Japanese read back exactly from the HTML and as code points from the PDF, and the Template row
// of both names the master template of each template file, and only of those.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

fs::path report_check_script() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tools" / "report_check" / "report_check.py";
}

TEST(ReportCorpus, EveryDatabaseWithNotesGivesReportsIndependentReadersAccept) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  // Texts with markup characters, quotes, Greek, Japanese and Korean letters and a line feed.
  const std::string examiner = "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 <O'Brien> & \"Co\"";
  const std::string case_ref = "case <7> & 'x' \xE4\xBA\x8B\xE4\xBB\xB6";  // 事件
  const std::string notes = "first line <b> \xEB\xA9\x94\xEB\xAA\xA8\nsecond & last";  // 메모
  const nlohmann::json form = {{"examiner", examiner}, {"case_reference", case_ref}, {"notes", notes}};
  const fs::path present = home.root() / "listed.jsonl";
  std::ofstream(present) << "{\"a\":1}\n";
  const fs::path deleted = home.root() / "deleted.eml";

  std::size_t reported = 0, templates_reported = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const fs::path evidence = entry.path();
    if (evidence.filename() == "MANIFEST.tsv") continue;
    for (const std::string format : {"html", "pdf"}) {
      SCOPED_TRACE(evidence.filename().string() + " " + format);
      const fs::path out = home.root() / evidence.stem();
      const auto run = test_support::run_evidence_run({"report", format, evidence.string(), out.string(), "--examiner",
                                                       examiner, "--case-ref", case_ref, "--notes", notes, "--artifact",
                                                       present.string(), "--artifact", deleted.string()});
      // A database that does not open or holds no notes cannot be reported.
      if (run.exit_code != 0) {
        EXPECT_FALSE(run.standard_error.empty());
        break;
      }
      ASSERT_EQ(run.rows.size(), 1u);
      const auto& row = run.rows[0];
      EXPECT_EQ(row.at("sidecar_ok"), "1");
      EXPECT_EQ(row.at("sections"), format == "html" ? "14" : "12");
      EXPECT_EQ(row.at("pages") == "0", format == "html");
      const auto named = test_support::corpus_master_templates().find(evidence.filename().string());
      EXPECT_EQ(named != test_support::corpus_master_templates().end(), evidence.extension() == ".ntf");
      if (named != test_support::corpus_master_templates().end()) ++templates_reported;
      const std::string template_row = named == test_support::corpus_master_templates().end()
                                           ? "no"
                                           : "yes: \"" + named->second + "\" (.ntf semantics)";
      const platform::ProcessOutput checked = test_support::run_tool(
          "/usr/bin/python3", {report_check_script().string(), format, evidence.string(), row.at("output"),
                               "--form-json", form.dump(), "--present", present.string(), "--missing", "deleted.eml",
                               "--template", template_row});
      EXPECT_EQ(checked.exit_code, 0) << checked.standard_output << checked.standard_error;
      ++reported;
    }
  }
  EXPECT_GE(reported, 2 * 28u);
  EXPECT_EQ(templates_reported, 2 * test_support::corpus_master_templates().size());
}

}  // namespace
