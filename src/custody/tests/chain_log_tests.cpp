#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "custody/chain_log.hpp"
#include "custody/custody_action.hpp"
#include "custody/custody_seal.hpp"
#include "custody_test_support.hpp"
#include "platform/process.hpp"
#include "shared/text.hpp"

namespace {

using namespace custody;
using custody_test::BoundLog;
using custody_test::kEvidence;
using custody_test::read_text;
using custody_test::write_text;

std::vector<std::string> actions_of(const std::filesystem::path& segment) {
  std::vector<std::string> actions;
  for (const auto& entry : read_custody_entries(segment)) actions.push_back(entry.action);
  return actions;
}

TEST(ChainLog, EntriesOfAnOpenLandInTheOpenedFilesLogInOrder) {
  test_support::ScratchHome home;
  CustodyLog log;
  log.session_id = "0123456789ab";
  append_custody_entry(log, "2020-01-01T00:00:00.000Z", "BEFORE_ANY_OPEN", "", "");
  const std::string first(64, '1'), second(64, '2');
  for (const auto& hash : {first, second}) {
    release_custody_log(log);
    append_folders_entry(log, folders_detail(3, "FolderRefs"));
    bind_custody_log(log, hash, "/cases/" + hash.substr(0, 1) + ".nsf");
    append_custody_entry(log, "2026-01-01T00:00:00.000Z", action::TOOL_INTEGRITY, "", "");
    append_custody_entry(log, "2026-01-01T00:00:00.000Z", action::ENUMERATE, "", enumerate_detail(5, 1));
  }
  EXPECT_EQ(actions_of(make_custody_log_path(first)),
            (std::vector<std::string>{"OPEN_FILE", "BEFORE_ANY_OPEN", "FOLDERS", "TOOL_INTEGRITY", "ENUMERATE"}));
  EXPECT_EQ(actions_of(make_custody_log_path(second)),
            (std::vector<std::string>{"OPEN_FILE", "FOLDERS", "TOOL_INTEGRITY", "ENUMERATE"}));
  // A held entry keeps the time stamp it was recorded with.
  EXPECT_EQ(read_custody_entries(make_custody_log_path(first))[1].timestamp, "2020-01-01T00:00:00.000Z");
  EXPECT_TRUE(log.held_entries.empty());
  EXPECT_EQ(log.write_failures, 0u);
}

TEST(ChainLog, EntryLineHasEightSanitisedValidUtf8Fields) {
  test_support::ScratchHome home;
  CustodyLog log;
  log.session_id = "0123456789ab";
  log.holder = "ex\taminer";
  bind_custody_log(log, kEvidence, std::string("/cases/bad\xff\xfename.nsf"));
  append_custody_entry(log, "2026-03-04T05:06:07.890Z", "SAVE_ATTACHMENT", "a\tb\nc\rd", "\x01kept\x80");

  const std::string text = read_text(make_custody_log_path(kEvidence));
  ASSERT_TRUE(shared::is_valid_utf8(text));
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last,
            "2026-03-04T05:06:07.890Z\t0123456789ab\tSAVE_ATTACHMENT\tex aminer\t" + kEvidence +
                "\t/cases/bad\xEF\xBF\xBD\xEF\xBF\xBDname.nsf\ta b c d\t\x01kept\xEF\xBF\xBD\n");
  const auto entries = read_custody_entries(make_custody_log_path(kEvidence));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], (CustodyEntry{"2026-03-04T05:06:07.890Z", "0123456789ab", "SAVE_ATTACHMENT", "ex aminer",
                                      "a b c d", "\x01kept\xEF\xBF\xBD"}));
}

TEST(ChainLog, FirstEntryAfterASealStartsAChainedSegment) {
  BoundLog bound;
  bound.append("MARK", "0x00000010", "unid");
  ASSERT_TRUE(seal_custody_segment(bound.log).ok());
  const auto signature = read_segment_signature(bound.segment(1));
  ASSERT_TRUE(signature);
  EXPECT_FALSE(current_custody_segment(kEvidence));

  bound.append("UNMARK", "0x00000010", "unid");
  const std::string text = read_text(bound.segment(2));
  EXPECT_TRUE(text.starts_with("# CONTINUES: " + kEvidence + ".log\n# PREV_SIGNATURE: " + *signature +
                               "\n2026-03-04T05:06:07.890Z\t0123456789ab\tUNMARK\t"))
      << text;
  EXPECT_EQ(list_custody_segments(kEvidence), (std::vector{bound.segment(1), bound.segment(2)}));
  EXPECT_EQ(current_custody_segment(kEvidence), bound.segment(2));
  EXPECT_EQ(actions_of(bound.segment(2)), std::vector<std::string>{"UNMARK"});
}

TEST(ChainLog, ListingStopsAtTheFirstMissingNumber) {
  struct Case {
    std::vector<int> present;
    std::vector<int> listed;
  } cases[] = {
      {{}, {1}}, {{1}, {1}}, {{1, 2}, {1, 2}}, {{1, 3}, {1}}, {{2}, {2}}, {{1, 2, 4}, {1, 2}},
  };
  for (const auto& c : cases) {
    test_support::ScratchHome home;
    for (int n : c.present) write_text(make_custody_segment_path(kEvidence, n), "");
    std::vector<std::filesystem::path> expected;
    for (int n : c.listed) expected.push_back(make_custody_segment_path(kEvidence, n));
    EXPECT_EQ(list_custody_segments(kEvidence), expected) << ::testing::PrintToString(c.present);
  }
}

TEST(ChainLog, FirstEntryCreatesSegmentOneWithItsFolders) {
  test_support::ScratchHome home;
  EXPECT_FALSE(std::filesystem::exists(custody_log_folder()));
  EXPECT_EQ(current_custody_segment(kEvidence), make_custody_log_path(kEvidence));
  CustodyLog log;
  bind_custody_log(log, kEvidence, "");
  EXPECT_EQ(actions_of(make_custody_log_path(kEvidence)), std::vector<std::string>{"OPEN_FILE"});
}

TEST(ChainLog, OnlyWellFormedEntryLinesAreRead) {
  const std::string text =
      "# CONTINUES: x.log\n"
      "\n"
      "1\t2\t3\t4\t5\t6\t7\n"                     // seven fields
      "t\ts\tA\th\te\tp\ttarget\tdetail\textra\n"  // a ninth field is ignored
      "t\ts\tB\th\te\tp\t\t\r\n"                   // CR LF, empty target and detail
      "SIGNED_BYTES: 12\n";
  EXPECT_EQ(parse_custody_entries(text), (std::vector<CustodyEntry>{{"t", "s", "A", "h", "target", "detail"},
                                                                    {"t", "s", "B", "h", "", ""}}));

  test_support::ScratchHome home;
  write_text(make_custody_log_path(kEvidence), "t\ts\tA\th\te\tp\t\xff\td\n");
  EXPECT_TRUE(read_custody_entries(make_custody_log_path(kEvidence)).empty());
  EXPECT_TRUE(read_custody_entries(custody_log_folder() / "absent.log").empty());
}

TEST(ChainLog, SealIsLookedForOnlyInTheLast4096Bytes) {
  struct Case {
    std::string text;
    bool sealed;
  } cases[] = {
      {"entry\nSIGNATURE: abc\n", true},
      {"SIGNATURE: abc", true},
      {"SIGNATURE: abc\r\n" + std::string(4000, 'x') + "\n", true},
      {"SIGNATURE: abc\n" + std::string(4096, 'x'), false},
      {"xSIGNATURE: abc\n", false},
      {"SIGNATURE:abc\n", false},
      {"", false},
  };
  test_support::ScratchHome home;
  const auto path = make_custody_log_path(kEvidence);
  for (const auto& c : cases) {
    write_text(path, c.text);
    EXPECT_EQ(is_segment_sealed(path), c.sealed) << c.text.substr(0, 40);
  }
  EXPECT_FALSE(is_segment_sealed(custody_log_folder() / "absent.log"));
  EXPECT_FALSE(is_segment_sealed(custody_log_folder()));
}

TEST(ChainLog, AWriteThatFailsIsCountedNotReported) {
  test_support::ScratchHome home;
  // A file where the log folder should be: nothing can be created under it.
  write_text(custody_log_folder(), "in the way");
  CustodyLog log;
  bind_custody_log(log, kEvidence, "/cases/evidence.nsf");
  append_custody_entry(log, "2026-01-01T00:00:00.000Z", "MARK", "", "");
  EXPECT_EQ(log.write_failures, 2u);
}

// Two processes append to one log whose first segment is sealed, so both race to start segment 2
// and then to append to it; every entry of both must be there, in each writer's order.
TEST(ChainLog, TwoProcessesAppendingConcurrentlyLoseNothing) {
  BoundLog bound;
  ASSERT_TRUE(seal_custody_segment(bound.log).ok());
  const char* bin_dir = std::getenv("TARNWICK_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr);
  const auto probe = std::filesystem::path(bin_dir) / "custody_append_probe";
  constexpr int kEach = 2000;
  std::vector<base::Result<platform::ProcessOutput>> results(2, base::fail("not run"));
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      results[w] = platform::run_process({probe, {kEvidence, "writer" + std::to_string(w), std::to_string(kEach)}});
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->standard_output << r->standard_error;
  }

  EXPECT_EQ(list_custody_segments(kEvidence), (std::vector{bound.segment(1), bound.segment(2)}));
  const std::string text = read_text(bound.segment(2));
  EXPECT_TRUE(text.starts_with("# CONTINUES: " + kEvidence + ".log\n# PREV_SIGNATURE: ")) << text.substr(0, 200);
  std::map<std::string, int> next_index;
  int probes = 0;
  for (const auto& entry : read_custody_entries(bound.segment(2))) {
    if (entry.action != "PROBE") continue;
    ++probes;
    EXPECT_EQ(entry.detail, std::to_string(next_index[entry.target]++)) << entry.target;
  }
  EXPECT_EQ(probes, 2 * kEach);
  EXPECT_EQ(next_index["writer0"], kEach);
  EXPECT_EQ(next_index["writer1"], kEach);
}

}  // namespace
