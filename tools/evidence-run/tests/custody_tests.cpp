// evidence-run custody, container and verify-container over a corpus database, with the custody
// log in a scratch application data folder and the time-stamp authority on the loopback interface.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/run_tool.hpp"
#include "support/temp_env.hpp"
#include "support/tsa_responder.hpp"

namespace {

namespace fs = std::filesystem;

// Takes one corpus database through the custody chain: a sealed and time-stamped log, its CSV, a
// container built from the same output folder, and the container's verification. The steps depend
// on each other, since the container run packs the segment that the custody run sealed. Two
// refusals close the test: a file that is not a container and an artifact kind that is not known.
TEST(EvidenceRunCustody, SealTimestampCsvThenContainerAndItsVerification) {
  REQUIRE_CORPUS(corpus);
  const fs::path database = corpus / "HCL-TECH-SOFTWARE__domino-jnx__sample.nsf";
  test_support::ScratchHome home;
  fs::create_directories(home.root() / "tsa");
  test_support::TsaResponder responder(home.root() / "tsa");
  fs::create_directories(home.app_data());
  // The responder's address has to be in the settings before the first run, because the command
  // line offers no place for it here. The temporary stream closes the file at the end of the
  // statement.
  std::ofstream(home.app_data() / "settings.ini") << "timestamp_authority_url=" << responder.url() << "\n";
  const fs::path out = home.root() / "out";

  const auto custody =
      test_support::run_evidence_run({"custody", database.string(), out.string(), "--seal", "--timestamp"});
  ASSERT_EQ(custody.exit_code, 0) << custody.standard_error;
  ASSERT_EQ(custody.rows.size(), 1u);
  auto row = custody.rows[0];
  EXPECT_EQ(row["segments"], "1");
  EXPECT_EQ(row["sealed"], "1");
  EXPECT_EQ(row["failing"], "0");
  EXPECT_EQ(row["csv"], (out / "chain-of-custody.csv").string());
  // Guards the cut below: "none" is four characters long and would leave an empty segment path.
  ASSERT_NE(row["token"], "none");
  // The token's path is the segment's path with four characters added, so cutting them gives the
  // file that was stamped.
  const std::string segment = row["token"].substr(0, row["token"].size() - 4);
  // OpenSSL checks the token independently of the tool, with the responder's CA as the trust
  // anchor and its signing certificate supplied alongside.
  const auto verified = test_support::run_tool(
      "/usr/bin/openssl", {"ts", "-verify", "-data", segment, "-in", row["token"], "-CAfile", responder.ca_pem().string(),
                           "-untrusted", responder.tsa_pem().string()});
  EXPECT_NE(verified.standard_output.find("Verification: OK"), std::string::npos) << verified.standard_error;

  const fs::path report = home.root() / "report.html";
  std::ofstream(report) << "<html></html>";
  const auto container = test_support::run_evidence_run(
      {"container", database.string(), out.string(), "--artifact", "Report:" + report.string()});
  ASSERT_EQ(container.exit_code, 0) << container.standard_error;
  ASSERT_EQ(container.rows.size(), 1u);
  row = container.rows[0];
  EXPECT_EQ(row["files"], "3");  // the report, the sealed segment and the one this open started
  EXPECT_TRUE(row["verdict"].starts_with("OK: ")) << row["verdict"];
  const auto verify = test_support::run_evidence_run({"verify-container", (out / "container.zip").string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.standard_error;

  // The HTML report serves as a file that is no container.
  const auto bad = test_support::run_evidence_run({"verify-container", report.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.standard_error.starts_with("FAILED: ")) << bad.standard_error;
  // The path is the one accepted above, so only the kind "Poster" can be the cause of the refusal.
  const auto unknown = test_support::run_evidence_run(
      {"container", database.string(), out.string(), "--artifact", "Poster:" + report.string()});
  EXPECT_EQ(unknown.exit_code, 1);
}

}  // namespace
