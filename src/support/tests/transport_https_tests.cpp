// The JSON POST against a local HTTPS server: what arrives, which statuses count as sent, what
// is logged, and that a foreign certificate, a redirect or a missing host fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "https_fixture.hpp"
#include "support/diagnostics_log.hpp"
#include "support/temp_env.hpp"
#include "support/transport.hpp"

namespace {

using support::PostOutcome;
using support_test::read_text;

// Posts feature requests to a local HTTPS server and checks both ends: what the server recorded,
// and what the client returned, logged and left in the temp folder. SetUp() points network_ at the
// server, and each test then changes the server's behaviour or one network setting before it
// posts. The failures here leave one log line each, except for a curl path that does not exist,
// which leaves none. Tests that post more than once remove the log in between, so that each
// message is read on its own.
constexpr std::string_view kProduct = "tarnwick-rid-azorad";
constexpr std::string_view kVersion = "1.2.89";
constexpr support::PostPurpose kFeature = support::PostPurpose::FeatureRequest;

class TransportHttps : public support_test::LocalServerSuite {
 protected:
  void SetUp() override {
    // The base class has to run first, since the next line already asks server_ for its host.
    LocalServerSuite::SetUp();
    network_.web_host = server_->host();
  }

  // A fresh copy for each test, as gtest builds a new fixture every time, so tests may overwrite
  // its fields freely.
  support::NetworkSettings network_;
};

TEST_F(TransportHttps, A204IsSentWithTheExactBodyAndUserAgent) {
  // Mixes characters that JSON must escape (tab, quotes, backslash, CR LF, U+0001) with a two-byte
  // UTF-8 letter that must pass through as it is.
  const std::string request = "Tabs\tquotes \" backslash \\ lines\r\n\x01 caf\xC3\xA9";
  EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "a@b.invalid", request), PostOutcome::Sent);
  const auto requests = server_->requests();
  // An ASSERT, because the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/feature-request.php");
  std::string agent, type;
  for (const auto& header : requests[0]["headers"]) {
    if (header[0] == "User-Agent") agent = header[1];
    if (header[0] == "Content-Type") type = header[1];
  }
  EXPECT_EQ(agent, "tarnwick-rid-azorad/1.2.89");
  EXPECT_EQ(type, "application/json");
  // The body as sent, read back by python's json in member order.
  const std::string bytes = read_text(server_->last_body());
  // The received bytes equal the builder's output, so nothing on the way through curl changed
  // them.
  EXPECT_EQ(bytes, support::build_feature_request_body(kProduct, kVersion, "a@b.invalid", request));
  // Looks for a backslash followed by t: a raw tab inside a JSON string would not be valid.
  EXPECT_NE(bytes.find("\\t"), std::string::npos);
  EXPECT_NE(bytes.find("\\u0001"), std::string::npos);
  const auto body_file = server_->last_body();
  // A second, independent parser. object_pairs_hook=list keeps the members as a list of pairs, so
  // their order counts in the comparison, and ensure_ascii makes the output plain ASCII.
  const auto parsed = test_support::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys\n"
       "pairs = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=list)\n"
       "print(json.dumps(pairs, ensure_ascii=True))",
       body_file.string()});
  EXPECT_EQ(parsed.standard_output,
            "[[\"product\", \"tarnwick-rid-azorad\"], [\"version\", \"1.2.89\"], [\"email\", \"a@b.invalid\"], "
            "[\"request\", \"Tabs\\tquotes \\\" backslash \\\\ lines\\r\\n\\u0001 caf\\u00e9\"]]\n");
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(TransportHttps, OtherStatusesAreNotSentWithOneLogLineEach) {
  // 199 and 300 lie just outside the 2xx range on either side, so an off-by-one in the range check
  // fails here.
  for (int status : {199, 300, 404, 500}) {
    std::filesystem::remove(log_path());
    server_->configure({{"post_status", status}});
    // The body is 80 bytes long, the figure in the messages below: 19 for the product, 6 for the
    // version, 4 for "idea", none for the email, and 51 for member names, quotes and punctuation.
    EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent) << status;
    const std::string message = only_log_message();
    if (status < 200) {
      // curl waits for a final status, finds the connection closed and says so.
      EXPECT_EQ(message.rfind("feature-request: exit=Some(52) http_status=199 body_bytes=80 stderr=curl: (52)", 0), 0u)
          << message;
    } else {
      // curl itself ends with 0 for these statuses, so the outcome has to come from the status and
      // not from the exit code.
      EXPECT_EQ(message, "feature-request: exit=Some(0) http_status=" + std::to_string(status) + " body_bytes=80 stderr=");
    }
    EXPECT_TRUE(temp_folder_empty());
  }
}

TEST_F(TransportHttps, AForeignCertificateIsNotSent) {
  // These certificates come from an authority other than the fixture's own. curl gives up during
  // the handshake with exit code 60, so the impostor records no request and the status stays 0.
  const auto foreign = support_test::Certificates::make(scratch_->root() / "foreign-ca");
  support_test::HttpsServer impostor(foreign, scratch_->root() / "impostor");
  network_.web_host = impostor.host();
  EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent);
  EXPECT_TRUE(impostor.requests().empty());
  const std::string message = only_log_message();
  EXPECT_EQ(message.rfind("feature-request: exit=Some(60) http_status=0 body_bytes=80 stderr=curl: (60)", 0), 0u)
      << message;
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(TransportHttps, ARedirectIsNotFollowed) {
  server_->configure({{"redirect_http", true}});
  EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent);
  // One request and a logged 302 show that the redirect was taken as the final answer.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(only_log_message(), "feature-request: exit=Some(0) http_status=302 body_bytes=80 stderr=");
}

TEST_F(TransportHttps, WithoutAHostOrCurlNothingIsSent) {
  support::NetworkSettings unset;
  EXPECT_EQ(support::post_feature_request(unset, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent);
  EXPECT_EQ(only_log_message(), "feature-request: web_host is not set in settings.ini");

  std::filesystem::remove(log_path());
  // A slash would turn part of the host value into a URL path, so the value is refused before curl
  // runs, with a message different from that for an unset host.
  network_.web_host = "127.0.0.1/evil";
  EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent);
  EXPECT_EQ(only_log_message(), "feature-request: web_host is not a host[:port] in settings.ini");

  std::filesystem::remove(log_path());
  network_.web_host = server_->host();
  // A program that cannot be started yields neither exit code nor status; the result is still
  // NotSent, but no log file appears.
  network_.curl = "/nonexistent/curl";
  EXPECT_EQ(support::post_feature_request(network_, kFeature, kProduct, kVersion, "", "idea"), PostOutcome::NotSent);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(temp_folder_empty());
}

}  // namespace
