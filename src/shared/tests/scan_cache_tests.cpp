#include <gtest/gtest.h>

#include <fstream>

#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/scan_cache.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace shared;

const std::string hash_a = "0a1b" + std::string(60, 'c');
const std::string hash_b = std::string(64, 'd');

TEST(ScanCache, FileNames) {
  test_support::ScratchHome home;
  const auto folder = home.root() / "localappdata" / "Tarnwick Zaruverov" / "nsf-scan-cache";
  const auto key16 = [](std::string_view key) { return format_sha256_hex(sha256(key)).substr(0, 16); };
  EXPECT_EQ(make_scan_cache_path(hash_a, "attachments", "all"),
            folder / (hash_a + ".attachments." + key16("all") + ".json"));
  EXPECT_EQ(make_scan_cache_path(hash_a, "carve-checkpoint", "")->filename(),
            hash_a + ".carve-checkpoint.e3b0c44298fc1c14.json");
  EXPECT_EQ(make_scan_cache_path(hash_a, "timeline", "docs=1")->filename(),
            hash_a + ".timeline." + key16("docs=1") + ".json");
  const std::string upper(64, 'F');
  EXPECT_EQ(make_scan_cache_path(upper, "commmap", "")->filename().string().substr(0, 64), upper);
  EXPECT_FALSE(make_scan_cache_path("", "timeline", "").has_value());
  EXPECT_FALSE(make_scan_cache_path(std::string(64, 'g'), "timeline", "").has_value());
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_CACHE_HOME");
  const char* home_env = std::getenv("HOME");
  const std::string saved_home = home_env ? home_env : "";
  ::unsetenv("HOME");
  EXPECT_FALSE(make_scan_cache_path(hash_a, "timeline", "").has_value());
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(ScanCache, EnvelopeRoundTripIsCompactAndLeavesNoTemporary) {
  test_support::ScratchHome home;
  Json payload = {{"rows", Json::array({1, 2})}, {"name", "caf\xC3\xA9"}};
  ASSERT_TRUE(write_scan_cache(hash_a, "timeline", "docs=1", "/cases/a.nsf", payload).ok());
  const auto path = *make_scan_cache_path(hash_a, "timeline", "docs=1");
  const std::string text = *read_whole_file(path, 1 << 20);
  EXPECT_EQ(text.rfind("{\"format_version\":1,\"source_path\":\"/cases/a.nsf\",\"captured_utc\":\"", 0), 0u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"payload\":{\"rows\":[1,2],\"name\":\"caf\xC3\xA9\"}}"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  auto back = read_scan_cache(hash_a, "timeline", "docs=1");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->source_path, "/cases/a.nsf");
  EXPECT_EQ(back->payload, payload);
  EXPECT_EQ(back->captured_utc.substr(back->captured_utc.size() - 6), "+00:00");
}

TEST(ScanCache, RefusesDamagedEnvelopes) {
  const char* bad[] = {
      "",
      "[]",
      "{\"format_version\":2,\"source_path\":\"p\",\"captured_utc\":\"t\",\"payload\":{}}",
      "{\"format_version\":1,\"format_version\":1,\"source_path\":\"p\",\"captured_utc\":\"t\",\"payload\":{}}",
      "{\"format_version\":1,\"source_path\":\"p\",\"captured_utc\":\"t\",\"payload\":{\"a\":1,\"a\":2}}",
      "{\"format_version\":1,\"source_path\":\"p\",\"captured_utc\":\"t\"}",
      "{\"format_version\":1,\"source_path\":7,\"captured_utc\":\"t\",\"payload\":{}}",
      "{\"format_version\":1,\"source_path\":\"p\",\"captured_utc\":\"t\",\"payload\":{}} trailing",
      "{\"format_version\":1,\"source_path\":\"p\"",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_envelope(text).ok()) << text;
  EXPECT_TRUE(parse_envelope("{\"format_version\":1,\"source_path\":\"p\",\"captured_utc\":\"t\",\"payload\":null}").ok());
}

TEST(ScanCache, DiscardRemovesOnlyThatEvidence) {
  test_support::ScratchHome home;
  for (const char* kind : {"timeline", "commmap", "attachments", "carve-checkpoint"}) {
    ASSERT_TRUE(write_scan_cache(hash_a, kind, "", "a", Json::object()).ok());
    ASSERT_TRUE(write_scan_cache(hash_b, kind, "", "b", Json::object()).ok());
  }
  const auto folder = make_scan_cache_path(hash_a, "timeline", "")->parent_path();
  std::ofstream(folder / ("\xFF" + hash_a)) << "x";  // a name that is not valid text stays
  const auto count = [&] { return std::distance(std::filesystem::directory_iterator(folder), {}); };
  EXPECT_EQ(count(), 9);
  discard_scan_cache("");
  discard_scan_cache(hash_a.substr(0, 10));
  EXPECT_EQ(count(), 9);
  discard_scan_cache(hash_a);
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(read_scan_cache(hash_b, "timeline", "").ok());
  EXPECT_FALSE(read_scan_cache(hash_a, "timeline", "").ok());
}

}  // namespace
