/*
 * Checks the JSON file that write_result_cache leaves on disk, the key strings that pick its path,
 * and what remains when it cannot be written. The envelope tests write an entry, read it back
 * through cached_text, mask the one part that changes between runs with without_capture_time, and
 * compare the rest with a literal. A change in field order, spacing or escaping therefore fails
 * them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/result_cache.hpp"
#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "shared/file_io.hpp"
#include "shared/scan_cache.hpp"
#include "support/temp_env.hpp"

namespace {

// 64 hex digits, in contrast to the "not a hash" string passed in the last test.
const std::string evidence_hash = std::string(63, 'a') + "b";

// Both results are dereferenced unchecked, so call this only after a write for the same kind and
// key, and for files within the 1 MiB limit.
std::string cached_text(std::string_view kind, std::string_view key) {
  return *shared::read_whole_file(*shared::make_scan_cache_path(evidence_hash, kind, key), 1 << 20);
}

// The file with its capture time replaced, so the rest can be compared byte for byte. The time is
// RFC 3339 in UTC: seconds, then 0, 3, 6 or 9 fraction digits, then "+00:00".
std::string without_capture_time(const std::string& text) {
  const std::string key = "\"captured_utc\":\"";
  const std::size_t start = text.find(key);
  if (start == std::string::npos) return text;
  const std::size_t value = start + key.size();
  const std::size_t end = text.find('"', value);
  const std::string time = text.substr(value, end - value);
  // Unsigned, so a time shorter than 25 characters wraps to a huge value; the size test that opens
  // the next condition keeps that value from counting. "2024-01-02T03:04:05.123+00:00" has 29
  // characters, giving 4: the dot and three digits.
  const std::size_t fraction = time.size() - 25;  // "YYYY-MM-DDTHH:MM:SS" and "+00:00" are 25 characters
  const bool well_formed = time.size() >= 25 && time[4] == '-' && time[10] == 'T' && time[13] == ':' &&
                           time.substr(time.size() - 6) == "+00:00" &&
                           (fraction == 0 || ((fraction == 4 || fraction == 7 || fraction == 10) && time[19] == '.'));
  // A malformed time is left in place, so the caller's comparison fails and prints it.
  return text.substr(0, value) + (well_formed ? "T" : time) + text.substr(end);
}

TEST(ResultCache, GoldenCompactEnvelope) {
  test_support::ScratchHome home;
  shared::Json records = shared::Json::array();
  shared::Json row;
  row["note_index"] = 3;
  // Quote, backslash and newline must come back escaped, while the two UTF-8 bytes of the last
  // letter stay raw.
  row["name"] = "a \"quoted\" back\\slash\nline caf\xC3\xA9";
  row["sniffed"] = nullptr;
  records.push_back(row);
  // The count is stored as passed, beside the records: one row with 42 gives [[row],42].
  app::write_result_cache(evidence_hash, "/cases/x\"y.nsf", "attachments", "all", records, 42);
  EXPECT_EQ(without_capture_time(cached_text("attachments", "all")),
            R"({"format_version":1,"source_path":"/cases/x\"y.nsf","captured_utc":"T","payload":)"
            R"([[{"note_index":3,"name":"a \"quoted\" back\\slash\nline caf)"
            "\xC3\xA9"
            R"(","sniffed":null}],42]})");

  // Written under the computed key but read back under the literal "docs=0", which pins the key's
  // text as well.
  app::write_result_cache(evidence_hash, "/cases/x.nsf", "commmap", correspondence::comm_map_cache_key(false),
                          shared::Json::array(), 0);
  EXPECT_EQ(without_capture_time(cached_text("commmap", "docs=0")),
            R"({"format_version":1,"source_path":"/cases/x.nsf","captured_utc":"T","payload":[[],0]})");

  // A second write of one kind and key replaces the file whole.
  app::write_result_cache(evidence_hash, "/cases/x.nsf", "commmap", "docs=0", shared::Json::array(), 5);
  EXPECT_NE(cached_text("commmap", "docs=0").find("\"payload\":[[],5]}"), std::string::npos);
}

TEST(ResultCache, KeysNameOneFilePerRequest) {
  using correspondence::DateBasis;
  using correspondence::timeline_cache_key;
  EXPECT_EQ(timeline_cache_key(DateBasis::Posted, true), "src=Posted,docs=1");
  EXPECT_EQ(timeline_cache_key(DateBasis::Posted, false), "src=Posted,docs=0");
  EXPECT_EQ(correspondence::comm_map_cache_key(true), "docs=1");
  EXPECT_NE(shared::make_scan_cache_path(evidence_hash, "timeline", timeline_cache_key(DateBasis::Posted, true)),
            shared::make_scan_cache_path(evidence_hash, "timeline", timeline_cache_key(DateBasis::Posted, false)));
}

TEST(ResultCache, UnwritableFolderWritesAndReportsNothing) {
  test_support::ScratchHome home;
  const auto target = *shared::make_scan_cache_path(evidence_hash, "attachments", "all");
  // Two levels above the entry: the folder that holds the cache folder.
  const auto parent = target.parent_path().parent_path();
  std::filesystem::create_directories(parent);
  // The cache folder's name is taken by a file in a read-only folder: no folder, no write (even
  // for root, who is not held back by the permission bits alone).
  std::ofstream(target.parent_path()) << "not a folder";
  ::chmod(parent.c_str(), 0555);
  app::write_result_cache(evidence_hash, "/cases/x.nsf", "attachments", "all", shared::Json::array(), 0);
  // A malformed hash must also return without throwing.
  app::write_result_cache("not a hash", "/cases/x.nsf", "attachments", "all", shared::Json::array(), 0);
  ::chmod(parent.c_str(), 0755);
  // With a plain file as the parent, exists reports false rather than throwing.
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_regular_file(target.parent_path()));
}

}  // namespace
