// Time-stamps obtained from a loopback authority answering with `openssl ts -reply`, checked with
// `openssl ts -verify` and `openssl ts -reply -text`, and every way the answer can go wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "custody/custody_seal.hpp"
#include "custody/custody_timestamp.hpp"
#include "custody_test_support.hpp"
#include "support/run_tool.hpp"
#include "support/tsa_responder.hpp"

namespace {

using namespace custody;
using custody_test::read_text;
namespace fs = std::filesystem;

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class TimestampInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bound_.home.root() / "tsa");
    responder_ = std::make_unique<test_support::TsaResponder>(bound_.home.root() / "tsa");
    bound_.append("MARK", "0x00000010", "unid");
    ASSERT_TRUE(seal_custody_segment(bound_.log).ok());
    token_ = bound_.segment(1).string() + ".tsr";
  }

  base::Result<std::string> stamp() { return request_segment_timestamp({bound_.segment(1)}, responder_->url()); }

  std::string sha256sum(const fs::path& file) {
    return test_support::run_tool("/usr/bin/sha256sum", {file.string()}).standard_output.substr(0, 64);
  }

  custody_test::BoundLog bound_;
  std::unique_ptr<test_support::TsaResponder> responder_;
  std::string token_;
};

TEST_F(TimestampInterop, GrantedTokenVerifiesWithOpensslAndAReStampReplacesBoth) {
  const auto result = stamp();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->starts_with("Timestamped " + bound_.segment(1).filename().string() + ": authority asserts "));
  EXPECT_TRUE(result->ends_with(". Token written to " + token_));

  const auto verified = test_support::run_tool(
      "/usr/bin/openssl", {"ts", "-verify", "-data", bound_.segment(1).string(), "-in", token_, "-CAfile",
                           responder_->ca_pem().string(), "-untrusted", responder_->tsa_pem().string()});
  EXPECT_NE(verified.standard_output.find("Verification: OK"), std::string::npos) << verified.standard_error;
  const auto shown = test_support::run_tool("/usr/bin/openssl", {"ts", "-reply", "-in", token_, "-text"});
  EXPECT_NE(shown.standard_output.find("Status: Granted."), std::string::npos);

  // Only the hash left the machine: one query, whose imprint is the segment's digest.
  const auto queries = responder_->received_queries();
  ASSERT_EQ(queries.size(), 1u);
  const std::string digest = sha256sum(bound_.segment(1));
  const std::string query = read_text(queries[0]);
  EXPECT_NE(query.find("\x04\x20" + hex_to_bytes(digest)), std::string::npos);
  EXPECT_LT(query.size(), 120u);

  const std::string explanation = read_text(token_ + ".txt");
  std::size_t lines = 0;
  for (std::size_t at = explanation.find("\r\n"); at != std::string::npos; at = explanation.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 35u);
  EXPECT_TRUE(explanation.ends_with("\r\n"));
  EXPECT_NE(explanation.find("SHA-256:     " + digest + "\r\n"), std::string::npos);
  EXPECT_NE(explanation.find("Authority:   DirName:/CN=Loopback Test TSA\r\n"), std::string::npos);
  EXPECT_EQ(explanation.find("Asserted at: not stated"), std::string::npos);

  const std::string first_token = read_text(token_);
  custody_test::write_text(token_ + ".txt", "stale");
  ASSERT_TRUE(stamp().ok());
  EXPECT_NE(read_text(token_), first_token);  // a new nonce and serial
  EXPECT_TRUE(read_text(token_ + ".txt").starts_with("RFC 3161 TIMESTAMP\r\n"));
  EXPECT_FALSE(fs::exists(token_ + ".tmp"));
  EXPECT_EQ(responder_->received_queries().size(), 2u);
}

TEST_F(TimestampInterop, EveryBadAnswerHasItsTextAndLeavesNoToken) {
  const std::string unreachable = "the timestamping authority could not be reached (";
  const std::string not_token = "the response was not a timestamp token (";
  const std::string not_token_end =
      "). Nothing was saved: a file that is not a token must not sit next to the log looking like one.";
  struct Case {
    std::string mode, want_start, want_end;
  };
  const Case cases[] = {
      {"status404", unreachable + "the authority answered 404 text/plain), so no trusted timestamp was obtained.", ""},
      {"empty", not_token + "the response was empty" + not_token_end, ""},
      {"garbage", not_token, not_token_end},
      {"rejection", not_token + "Rejected." + not_token_end, ""},
      {"other-hash", not_token + "the token covers another hash than the one sent" + not_token_end, ""},
  };
  for (const Case& c : cases) {
    responder_->set_mode(c.mode);
    const auto result = stamp();
    ASSERT_FALSE(result.ok()) << c.mode;
    EXPECT_TRUE(result.error().starts_with(c.want_start)) << c.mode << ": " << result.error();
    EXPECT_TRUE(result.error().ends_with(c.want_end)) << c.mode << ": " << result.error();
    EXPECT_FALSE(fs::exists(token_)) << c.mode;
    EXPECT_FALSE(fs::exists(token_ + ".txt")) << c.mode;
  }
  EXPECT_EQ(responder_->received_queries().size(), std::size(cases));
}

TEST_F(TimestampInterop, WithoutCurlOnPathNothingIsSent) {
  const fs::path bin = bound_.home.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/openssl", bin / "openssl");
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  const auto result = stamp();
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("curl is not available on PATH, so no trusted timestamp was obtained."));
  EXPECT_TRUE(responder_->received_queries().empty());
}

TEST_F(TimestampInterop, TheUsersCurlrcIsNotRead) {
  // A .curlrc sending everything through a proxy that refuses connections would make the request fail.
  const fs::path curl_home = bound_.home.root() / "curl-home";
  custody_test::write_text(curl_home / ".curlrc", "proxy = \"http://127.0.0.1:9\"\n");
  ::setenv("CURL_HOME", curl_home.c_str(), 1);
  const auto result = stamp();
  ::unsetenv("CURL_HOME");
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(TimestampInterop, UrlStartingWithADashIsNoCurlOption) {
  const auto result = request_segment_timestamp({bound_.segment(1)}, "-K/etc/passwd");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("the timestamping authority could not be reached (")) << result.error();
  EXPECT_EQ(result.error().find("passwd"), std::string::npos);
}

TEST_F(TimestampInterop, TheLastSealedSegmentIsStampedAndWorkFilesAreRemoved) {
  bound_.append("MARK", "0x00000020", "after the seal");  // starts segment 2, open
  const fs::path temp = bound_.home.root() / "tmp";
  fs::create_directories(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);
  const auto result = request_segment_timestamp({bound_.segment(1), bound_.segment(2)}, responder_->url());
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::exists(token_));
  EXPECT_FALSE(fs::exists(bound_.segment(2).string() + ".tsr"));
  EXPECT_TRUE(fs::is_empty(temp)) << "the per-request work folder is removed";
}

}  // namespace
