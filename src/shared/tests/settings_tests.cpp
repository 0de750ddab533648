#include <gtest/gtest.h>

#include <fstream>

#include "shared/settings.hpp"
#include "support/temp_env.hpp"

namespace {

using shared::parse_settings;

TEST(Settings, CheckUpdatesAcceptsOnlyExactLowerCaseWords) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"check_updates_weekly=1", true},     {"  check_updates_weekly = on  ", true},
      {"check_updates_weekly=yes\r", true}, {"check_updates_weekly=true", true},
      {"check_updates_weekly=Yes", false},  {"check_updates_weekly=TRUE", false},
      {"check_updates_weekly=0", false},    {"#check_updates_weekly=true", false},
      {"CHECK_UPDATES_WEEKLY=true", false}, {"check_updates_weekly=true\ncheck_updates_weekly=no", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text).check_updates_weekly, c.want) << c.text;
}

TEST(Settings, TextValues) {
  const auto s = parse_settings("last_check=a=b\ndisplay_timezone=\n  # display_timezone=UTC\nnoequals\n[section]\n");
  EXPECT_EQ(s.last_check, "a=b");
  EXPECT_EQ(s.display_timezone, "");
  EXPECT_FALSE(parse_settings("").display_timezone.has_value());
  EXPECT_EQ(parse_settings("authenticode_trust_store = /etc/tarnwick/roots.pem\n").authenticode_trust_store,
            "/etc/tarnwick/roots.pem");
  EXPECT_FALSE(parse_settings("").authenticode_trust_store.has_value());
  EXPECT_EQ(parse_settings("timestamp_authority_url=http://127.0.0.1:8080/tsr\n").timestamp_authority_url,
            "http://127.0.0.1:8080/tsr");
  EXPECT_EQ(parse_settings("").timestamp_authority_url, "https://freetsa.org/tsr");
  // A byte-order mark stays on the first key, which is then not recognised.
  EXPECT_FALSE(parse_settings("\xEF\xBB\xBF" "last_check=x").last_check.has_value());
}

TEST(Settings, LoadReadsTheAppDataFileAndFallsBackToDefaults) {
  test_support::ScratchHome home;
  EXPECT_EQ(shared::resolve_app_data_dir(), home.app_data());
  EXPECT_FALSE(shared::load_settings().check_updates_weekly);  // no file
  std::filesystem::create_directories(home.app_data());
  std::ofstream(home.app_data() / "settings.ini") << "check_updates_weekly=on\nlast_check=2024\n";
  EXPECT_TRUE(shared::load_settings().check_updates_weekly);
  std::ofstream(home.app_data() / "settings.ini") << "check_updates_weekly=on\nlast_check=\xFF\n";
  EXPECT_FALSE(shared::load_settings().check_updates_weekly);  // not UTF-8: defaults
}

}  // namespace
