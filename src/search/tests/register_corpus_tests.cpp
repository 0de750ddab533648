// Case registers over real databases, through evidence-run: two runs of the program writing one
// case's register keep every open, path and flag by the merge rules, and each CASE_REGISTER entry
// carries the register's own summary sentence.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "custody/chain_log.hpp"
#include "search/case_sources.hpp"
#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RegisterCorpus, TwoRunsMergeIntoOneRegister) {
  REQUIRE_CORPUS(corpus);
  test_support::ScratchHome home;
  const fs::path hfinn = corpus / "Leyrer-PNP__domino-c-api-samples__hfinn.nsf";
  const fs::path attachment = corpus / "Leyrer-PNP__domino-c-api-samples__attachment.nsf";
  const fs::path discuss = corpus / "eviskum__MFAQS-notes__discuss.nsf";
  const std::string out = (home.root() / "out").string();

  auto first = test_support::run_evidence_run({"register", out, "--case", "Case-17", hfinn, attachment});
  ASSERT_EQ(first.exit_code, 0) << first.standard_error;
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0]["written"], "ok");
  EXPECT_EQ(first.rows[0]["sources"], "2");
  EXPECT_EQ(first.rows[0]["times_opened"], "2");
  EXPECT_EQ(first.rows[0]["reported"], "1");  // only the evidence open at the report

  // A second run under the same case spelled otherwise: hfinn again, then discuss, searched.
  auto second =
      test_support::run_evidence_run({"register", out, "--case", "  case-17", "--search", "the", hfinn, discuss});
  ASSERT_EQ(second.exit_code, 0) << second.standard_error;
  EXPECT_EQ(second.rows[0]["register_path"], first.rows[0]["register_path"]);
  EXPECT_EQ(second.rows[0]["sources"], "3");
  EXPECT_EQ(second.rows[0]["times_opened"], "4");
  EXPECT_EQ(second.rows[0]["reported"], "2");

  const auto reg = search::parse_case_register(read_file(second.rows[0]["register_path"]));
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(reg->case_ref, "Case-17");  // the reference as first written
  for (const auto& [key, source] : reg->sources) {
    EXPECT_TRUE(source.coverage.enumerated) << source.paths.front();
    const bool is_hfinn = source.paths.front() == hfinn.string();
    EXPECT_EQ(source.times_opened, is_hfinn ? 2u : 1u);
    EXPECT_EQ(source.coverage.searched, source.paths.front() == discuss.string()) << "only the last file is searched";
    if (is_hfinn) {
      EXPECT_LT(source.first_seen_utc, source.last_seen_utc);
    }
  }

  // The CASE_REGISTER entry of the second run, in the log of the evidence open at its report.
  const std::string discuss_sha = [&] {
    for (const auto& [key, source] : reg->sources) {
      if (source.paths.front() == discuss.string()) return key;
    }
    return std::string();
  }();
  bool found = false;
  for (const auto& entry : custody::read_custody_entries(custody::make_custody_log_path(discuss_sha))) {
    if (entry.action != "CASE_REGISTER") continue;
    found = true;
    EXPECT_EQ(entry.target, second.rows[0]["register_path"]);
    EXPECT_EQ(entry.detail, search::summarize_case_register(*reg));
  }
  EXPECT_TRUE(found);
}

}  // namespace
