// The evidence-run subcommands of the network features, run as a user of the tool would against
// a local HTTPS server named in a test settings.ini.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "https_fixture.hpp"
#include "support/evidence_run.hpp"

namespace {

using support_test::read_text;
using support_test::write_text;

// Runs the evidence-run tool's network subcommands and checks the summary row, the files they
// leave behind and what the server received. SetUp() writes a settings.ini that names the local
// server for both hosts and carries the publisher's public key. Each test then sets what the
// server will answer, calls run() and reads the columns by name. For an install the server needs
// three files that belong together: the program, its checksum line and a signature over that line.
const std::string kArtifactPath = "downloads/rid-azorad/tarnwick-rid-azorad-linux-amd64";

class EvidenceRunNetwork : public support_test::LocalServerSuite {
 protected:
  void SetUp() override {
    LocalServerSuite::SetUp();
    // Clears what was published before, so that a test sees only its own files.
    server_->unpublish_all();
    // Built on the first call and kept until the program ends, so all tests share one key pair;
    // the folder passed in later calls is not used.
    static support_test::Publisher* publisher = new support_test::Publisher(scratch_->root() / "publisher");
    publisher_ = publisher;
    write_text(scratch_->app_data() / "settings.ini", "web_host=" + server_->host() + "\ndownload_host=" +
                                                          server_->host() + "\nupdate_public_key=" +
                                                          publisher_->public_key_base64() + "\n");
  }
  // The summary's value row as column -> value.
  std::map<std::string, std::string> run(std::vector<std::string> words) {
    const test_support::EvidenceRunResult result = test_support::run_evidence_run(std::move(words));
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // The next line therefore has to handle an empty result itself, as front() on it would be
    // undefined.
    EXPECT_EQ(result.rows.size(), 1u);
    return result.rows.empty() ? std::map<std::string, std::string>{} : result.rows.front();
  }
  // Does not own its target; it points to the static publisher made in SetUp().
  support_test::Publisher* publisher_ = nullptr;
};

TEST_F(EvidenceRunNetwork, PostRequestAndUpdateCheck) {
  const auto out = scratch_->root() / "post";
  write_text(scratch_->root() / "request.txt", "  A \"better\" timeline\n");
  auto row = run({"post-request", out.string(), "--email", "x@y.invalid", "--request-file",
                  (scratch_->root() / "request.txt").string()});
  EXPECT_EQ(row["outcome"], "Sent");
  // The tool's own copy of the body must match, byte for byte, what the server received.
  EXPECT_EQ(read_text(out / "body.json"), read_text(server_->last_body()));
  EXPECT_EQ(row["body_bytes"], std::to_string(read_text(out / "body.json").size()));
  EXPECT_EQ(row["log_lines"], "0");

  server_->configure({{"post_status", 500}});
  row = run({"post-request", out.string(), "--request-file", (scratch_->root() / "request.txt").string()});
  EXPECT_EQ(row["outcome"], "NotSent");
  EXPECT_EQ(row["log_lines"], "1");
  // The failure's log line also ends up in the output folder, where the user of the tool can read
  // it.
  EXPECT_NE(read_text(out / "diagnostics.txt").find("http_status=500"), std::string::npos);

  // The leading v and the line feed are not part of the version: "v1.2.90" is reported as 1.2.90.
  server_->publish("downloads/rid-azorad/tarnwick-rid-azorad.txt", "v1.2.90\n");
  row = run({"update-check", (scratch_->root() / "check").string()});
  EXPECT_EQ(row["outcome"], "NewerVersion");
  EXPECT_EQ(row["version"], "1.2.90");
  EXPECT_EQ(row["log_lines"], "0");
}

TEST_F(EvidenceRunNetwork, UpdateInstallReplacesTheCopyAndStartsIt) {
  const std::string artifact = support_test::new_program();
  const std::string sums = publisher_->checksum_line(artifact, "tarnwick-rid-azorad-linux-amd64");
  server_->publish(kArtifactPath, artifact);
  server_->publish(kArtifactPath + ".sha256", sums);
  server_->publish(kArtifactPath + ".sha256.sig", publisher_->sign(sums));
  const auto dir = scratch_->root() / "programs";
  const auto program = dir / "tarnwick-rid-azorad";
  // The old copy just exits and never touches the marker, so a marker can only come from the new
  // program.
  write_text(program, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const auto marker = dir / "started";
  ::setenv("UPDATE_MARKER", marker.c_str(), 1);

  auto row = run({"update-install", (scratch_->root() / "install").string(), "--program", program.string()});
  EXPECT_EQ(row["outcome"], "Started");
  EXPECT_EQ(row["relaunched"], "yes");
  // The checksum line starts with the SHA-256 in hex: 32 bytes, two digits each, make 64
  // characters.
  EXPECT_EQ(row["program_sha256"], sums.substr(0, 64));
  EXPECT_EQ(row["log_lines"], "0");
  // The new program runs on its own after the tool has returned, so this waits for its marker, at
  // most 200 times 10 ms, or about 2 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The marker may exist a moment before its text is written, hence the extra wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_text(marker), "started\n");

  // Signed by someone else: refused, the copy untouched.
  support_test::Publisher stranger(scratch_->root() / "stranger");
  // Only the signature changes. Program and checksum line still match each other, so a refusal can
  // only come from checking the signature.
  server_->publish(kArtifactPath + ".sha256.sig", stranger.sign(sums));
  // By now this is the program installed above, not the short script the test began with.
  const std::string before = read_text(program);
  row = run({"update-install", (scratch_->root() / "refused").string(), "--program", program.string()});
  EXPECT_EQ(row["outcome"], "Refused");
  EXPECT_EQ(row["relaunched"], "no");
  EXPECT_EQ(row["log_lines"], "1");
  EXPECT_EQ(read_text(program), before);
}

}  // namespace
