// The pieces of the transport that need no network: the JSON string escaping, curl's status
// marker, diagnostics.log lines, host values, and the settings.ini writer.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "https_fixture.hpp"
#include "shared/settings.hpp"
#include "support/diagnostics_log.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_env.hpp"
#include "support/transport.hpp"

namespace {

using support_test::read_text;
using support_test::write_text;

// Checks the text handling around a post and the settings file: JSON escaping and the body built
// with it, the status read from curl's output, log lines, host values and the rewriting of
// settings.ini. Pure functions run against tables of input and expected output. Tests that touch
// the disk create a ScratchHome first and find diagnostics.log and settings.ini under its
// app_data(). The settings tests go through load, change, save and load again, so writer and
// reader are checked against each other.
TEST(EscapeJsonString, EscapesEachControlCharacterAndKeepsTheRest) {
  const struct {
    // A std::string built with a length, because a plain literal would end at the embedded NUL.
    std::string input;
    std::string expected;
  } cases[] = {
      {"tab\there", "tab\\there"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {std::string("\x01", 1), "\\u0001"},
      {"\b", "\\u0008"},
      {"\f", "\\u000c"},
      {"\x1b[0m", "\\u001b[0m"},
      {std::string("nul\0!", 5), "nul\\u0000!"},
      {"\x7f", "\x7f"},
      {"Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::escape_json_string(c.input), c.expected) << c.input;
    // Every result reads back as a JSON string.
    EXPECT_TRUE(nlohmann::json::accept("\"" + support::escape_json_string(c.input) + "\""));
  }
}

TEST(FeatureRequestBody, HasTheFourMembersInOrderWithoutWhiteSpace) {
  // An empty email stays as a member with an empty string, and the request goes through the same
  // escaping as above.
  EXPECT_EQ(support::build_feature_request_body("p", "1.0", "", "x \"y\"\n"),
            "{\"product\":\"p\",\"version\":\"1.0\",\"email\":\"\",\"request\":\"x \\\"y\\\"\\n\"}");
}

TEST(ParseHttpStatus, ReadsTheNumberAfterTheLastMarker) {
  // The last marker wins, so a marker inside the server's page cannot stand in for curl's: "500
  // body HTTP_STATUS:200" gives 200. Surrounding white space and a single plus are accepted.
  // Anything else gives 0, including a number beyond 32 bits: 4294967295 still fits, 4294967296
  // does not.
  const struct {
    std::string output;
    std::uint32_t status;
  } cases[] = {
      {"HTTP_STATUS:204", 204},
      {"<html>ok</html>HTTP_STATUS:201\n", 201},
      {"HTTP_STATUS:500 body HTTP_STATUS:200", 200},
      {"HTTP_STATUS:+200", 200},
      {"HTTP_STATUS: 404 ", 404},
      {"HTTP_STATUS:++200", 0},
      {"HTTP_STATUS:-200", 0},
      {"HTTP_STATUS:200abc", 0},
      {"HTTP_STATUS:abc", 0},
      {"HTTP_STATUS:", 0},
      {"HTTP_STATUS:4294967295", 4294967295u},
      {"HTTP_STATUS:4294967296", 0},
      {"HTTP_STATUS:000", 0},
      {"no marker 200", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(support::parse_http_status(c.output), c.status) << c.output;
}

TEST(DiagnosticsLine, StampsSecondsAndKeepsTheMessageOnOneLine) {
  EXPECT_EQ(support::format_diagnostics_line(1700000000, "hello"), "[1700000000] hello\n");
  // Times before 1970 are clamped to 0.
  EXPECT_EQ(support::format_diagnostics_line(-5, "before 1970"), "[0] before 1970\n");
  // CR and LF each become one space, so CR LF leaves two. This keeps the log at one line per
  // entry.
  EXPECT_EQ(support::format_diagnostics_line(7, "curl: (7)\r\nFailed\nto connect"), "[7] curl: (7)  Failed to connect\n");
  EXPECT_EQ(support::format_diagnostics_line(7, "bad \xFF"), "[7] bad \xEF\xBF\xBD\n");
}

TEST(DiagnosticsLog, AppendsLinesToThePrivateLogFile) {
  test_support::ScratchHome home;
  support::append_diagnostics_log("first");
  support::append_diagnostics_log("second\nline");
  const std::string log = read_text(home.app_data() / "diagnostics.log");
  // The second entry's bracket follows directly on the first one's line feed, so appending neither
  // overwrote the first nor joined the two.
  EXPECT_NE(log.find("] first\n["), std::string::npos) << log;
  // The time stamp varies, so only the last 14 characters are compared: the bracket, a space,
  // "second line" and the line feed.
  EXPECT_EQ(log.substr(log.size() - 14), "] second line\n");
  struct stat st {};
  ASSERT_EQ(::stat((home.app_data() / "diagnostics.log").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HostValues, OnlyHostAndPortPass) {
  for (const char* good : {"example.invalid", "127.0.0.1:8443", "a-b.c", "[::1]:443", "[::1]"}) {
    EXPECT_TRUE(support::is_valid_host(good)) << good;
  }
  // Port 0 and 65536 lie just outside the valid range. Slash, @, ? and a scheme would change the
  // meaning of a URL built from the value.
  for (const char* bad : {"", "host/path", "user@host", "host:0", "host:65536", "host:", "https://host", "-host",
                          "host name", "host?x", "[::1", "host:80:81"}) {
    EXPECT_FALSE(support::is_valid_host(bad)) << bad;
  }
}

TEST(SettingsFile, WritesTheThreeLinesFirstAndKeepsEveryOtherLine) {
  shared::Settings settings;
  // Unset optional values write no line, so only the weekly switch appears.
  EXPECT_EQ(shared::render_settings_file(settings, ""), "check_updates_weekly=false\n");

  settings.check_updates_weekly = true;
  settings.last_check = "2026-01-01";
  // Set but empty is not the same as unset: it writes "display_timezone=".
  settings.display_timezone = "";
  // The old lines for the two keys present here must go, even with spaces around the equals sign.
  // The rest keeps its order, the comment, the blank line and the CR LF, and the last line gains
  // the line feed it lacked.
  const std::string existing =
      "# my settings\n"
      "display_timezone = Europe/Paris\n"
      "web_host=tools.example.invalid\n"
      "\n"
      "check_updates_weekly=0\n"
      "authenticode_trust_store=/etc/ssl/roots.pem\r\n"
      "no equals sign";
  EXPECT_EQ(shared::render_settings_file(settings, existing),
            "check_updates_weekly=true\n"
            "last_check=2026-01-01\n"
            "display_timezone=\n"
            "# my settings\n"
            "web_host=tools.example.invalid\n"
            "\n"
            "authenticode_trust_store=/etc/ssl/roots.pem\r\n"
            "no equals sign\n");
}

TEST(SettingsFile, SaveKeepsForeignKeysAndReadsBackTheChoices) {
  test_support::ScratchHome home;
  const auto path = home.app_data() / "settings.ini";
  write_text(path, "update_public_key=AAAA\nweb_host=127.0.0.1:1\n");
  shared::Settings settings = shared::load_settings();
  settings.check_updates_weekly = true;
  ASSERT_TRUE(shared::save_settings(settings).ok());
  // The second save has to replace the line written by the first, not add another one for the same
  // key.
  settings.check_updates_weekly = false;
  settings.display_timezone = "Asia/Tokyo";
  ASSERT_TRUE(shared::save_settings(settings).ok());
  EXPECT_EQ(read_text(path),
            "check_updates_weekly=false\ndisplay_timezone=Asia/Tokyo\nupdate_public_key=AAAA\nweb_host=127.0.0.1:1\n");
  const shared::Settings again = shared::load_settings();
  EXPECT_EQ(again.display_timezone, "Asia/Tokyo");
  EXPECT_EQ(again.web_host, "127.0.0.1:1");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(SettingsFile, AFailedWriteLeavesTheFileWhole) {
  test_support::ScratchHome home;
  const auto path = home.app_data() / "settings.ini";
  write_text(path, "check_updates_weekly=true\nweb_host=h\n");
  // A write that fails part-way replaces nothing.
  test_support::FileSizeLimit limit(4);
  EXPECT_FALSE(shared::save_settings(shared::Settings{}).ok());
  EXPECT_EQ(read_text(path), "check_updates_weekly=true\nweb_host=h\n");
}

}  // namespace
