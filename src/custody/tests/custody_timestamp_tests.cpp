#include <gtest/gtest.h>

#include "custody/custody_timestamp.hpp"
#include "custody_test_support.hpp"

namespace {

using namespace custody;

constexpr std::string_view kRejected =
    "Status info:\nStatus: Rejected.\nStatus description: unspecified\nFailure info: unspecified\n\nTST info:\nNot included.\n";

TEST(OpensslText, FieldIsTheLineWhoseKeyIsTheName) {
  struct Case {
    std::string_view text, field;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // "Status info:" begins with "status" but names another field.
      {kRejected, "status", "Rejected."},
      {kRejected, "STATUS DESCRIPTION", "unspecified"},
      {"  Time stamp: Mar  4 05:06:07 2026 GMT\n", "time stamp", "Mar  4 05:06:07 2026 GMT"},
      {"TSA: DirName:/CN=Loopback Test TSA\r\n", "tsa", "DirName:/CN=Loopback Test TSA"},
      {"Status info:\n", "status info", std::nullopt},  // no value
      {"Status\nStatusline: x\n", "status", std::nullopt},
      {"", "status", std::nullopt},
      // The first naming line decides, even without a value.
      {"Status:\nStatus: Granted.\n", "status", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_openssl_field(c.text, c.field), c.want) << c.text;
}

TEST(OpensslText, GrantedAndTrimmedOutput) {
  EXPECT_TRUE(is_token_granted("Status info:\n  status: GRANTED.\n"));
  EXPECT_TRUE(is_token_granted("Status: Granted with modifications.\n"));
  EXPECT_FALSE(is_token_granted(kRejected));
  EXPECT_FALSE(is_token_granted("Failure info: Status: Granted.\n"));
  EXPECT_EQ(trim_process_output(" \n\tbad \xFF input\r\n"), "bad \xEF\xBF\xBD input");
  EXPECT_EQ(trim_process_output(""), "");
}

TEST(TimestampExplanation, ThirtyFiveCrLfLinesWithTheFactsFilledIn) {
  TimestampOutcome outcome{"token", "https://tsa.example/tsr", std::string(64, 'c'), std::nullopt, "DirName:/CN=T"};
  const std::string text = render_timestamp_explanation("seg.log", outcome);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line, the last too, ends in CR LF";
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(lines[1], std::string(18, '='));
  EXPECT_EQ(lines[3], "Covers:      seg.log");
  EXPECT_EQ(lines[4], "SHA-256:     " + std::string(64, 'c'));
  EXPECT_EQ(lines[5], "Authority:   DirName:/CN=T");
  EXPECT_EQ(lines[6], "Asserted at: not stated in the token");
  EXPECT_EQ(lines[7], "Obtained by: tarnwick-rid-azorad 1.2.89");
  EXPECT_EQ(lines[27], "openssl ts -verify -in seg.log.tsr -digest <that hash> \\");
  EXPECT_EQ(lines[33], "For https://tsa.example/tsr, the CA and TSA certificates are published by the authority itself.");
  EXPECT_EQ(lines[34], "Fetch them from the authority, not from this container.");
}

TEST(TimestampErrors, EachVariantShowsItsText) {
  using namespace timestamp_error;
  EXPECT_EQ(timestamp_error_text(ToolMissing{"curl"}),
            "curl is not available on PATH, so no trusted timestamp was obtained. The seal still proves the log has "
            "not changed since it was sealed; it does not establish WHEN that was.");
  EXPECT_EQ(timestamp_error_text(RequestFailed{"x"}), "the timestamp request could not be built: x");
  EXPECT_EQ(timestamp_error_text(Io{"read a: b"}), "read a: b");
}

TEST(TimestampProbe, RunsTheProgramFromPathWithVersionFlag) {
  test_support::ScratchHome home;
  const std::filesystem::path bin = home.root() / "bin";
  const std::filesystem::path record = home.root() / "args.txt";
  struct Case {
    std::string name, body;
    bool want;
  };
  const Case cases[] = {
      {"quiet-ok", "exit 0", true},
      {"talks-and-fails", "echo 'Invalid command' >&2; exit 1", true},
      {"silent-failure", "exit 3", false},
      {"not-on-path", "", false},
  };
  for (const Case& c : cases) {
    if (c.body.empty()) continue;
    custody_test::write_text(bin / c.name, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record.string() + "'\n" + c.body + "\n");
    std::filesystem::permissions(bin / c.name, std::filesystem::perms::owner_all);
  }
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  for (const Case& c : cases) EXPECT_EQ(probe_external_tool(c.name), c.want) << c.name;
  ::setenv("PATH", old_path.c_str(), 1);
  // "--version", never a word a program could take for a host or a file.
  EXPECT_EQ(custody_test::read_text(record), "--version|--version|--version|");
}

TEST(TimestampRequest, NothingSealedStartsNothing) {
  custody_test::BoundLog bound;
  bound.append("MARK");
  const auto result = request_segment_timestamp({bound.segment(1)}, "http://127.0.0.1:9/tsr");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no sealed segment to timestamp");
  EXPECT_FALSE(std::filesystem::exists(bound.segment(1).string() + ".tsr"));
}

TEST(TokenCheck, RefusesWhatIsNoResponse) {
  const std::uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_FALSE(check_token_answers_query(junk, junk).ok());
  EXPECT_FALSE(check_token_answers_query({}, {}).ok());
}

}  // namespace
