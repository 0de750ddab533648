// SCAN ALL over a scanner function: what counts as scanned, unscannable and hit, and the texts.

#include <gtest/gtest.h>

#include "attachments/yara_panel.hpp"

namespace attachments {
namespace {

StoredAttachment row(std::string name, std::uint64_t size, std::uint32_t rrv, std::uint64_t note) {
  StoredAttachment r;
  r.name = std::move(name);
  r.size = size;
  r.rrv = rrv;
  r.note_index = note;
  return r;
}

TEST(YaraScanAll, EveryTargetOnceInOrderWithItsCounts) {
  const std::vector<StoredAttachment> attachments = {row("hit.bin", 4, 0x20, 0), row("lost.bin", 0, 0x24, 1),
                                                     row("gone.bin", 4, 0x28, 2), row("clean.bin", 4, 0x2C, 3)};
  const std::vector<std::uint8_t> evidence(100, 'x');
  const std::vector<EvidenceSpan> records = {{10, 0x30, 20}, {90, 0x31, 11}};
  const std::vector<EvidenceSpan> candidates = {{UINT64_MAX - 1, 0x40, 5}, {0, 0x41, 100}};
  int reads = 0;
  const YaraScanOutcome outcome = run_yara_scan_all(
      attachments, records, candidates, evidence,
      [&](const StoredAttachment& r) -> base::Result<std::vector<std::uint8_t>> {
        ++reads;
        if (r.name == "gone.bin") return base::fail("attachment index no longer present in the note");
        return std::vector<std::uint8_t>(r.name.begin(), r.name.end());
      },
      [](std::span<const std::uint8_t> data) -> base::Result<std::vector<YaraMatch>> {
        if (data.size() == 100) return base::fail("scan failed: too slow");
        if (data.size() == 7 && data[0] == 'h') return std::vector<YaraMatch>{{"R", "", {"a", "b"}, {{"k", "1"}}}};
        return std::vector<YaraMatch>{};
      });
  EXPECT_EQ(reads, 3);  // the name-only row is never read
  ASSERT_EQ(outcome.results.size(), 8u);
  const bool scanned[] = {true, false, false, true, true, false, false, false};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(outcome.results[i].matches.has_value(), scanned[i]) << i;
  EXPECT_EQ(outcome.scanned, 3u);
  EXPECT_EQ(outcome.unscannable, 5u);
  EXPECT_EQ(outcome.with_hits, 1u);
  EXPECT_EQ(outcome.results[4].label, "(non-note record at 0xA)");
  EXPECT_EQ(outcome.results[6].label, "(carved candidate at 0xFFFFFFFFFFFFFFFE)");
  EXPECT_FALSE(outcome.results[4].note_index.has_value());
  EXPECT_EQ(outcome.results[2].note_index, 2u);
  EXPECT_EQ(yara_results_to_list(outcome.results), (std::vector<std::size_t>{0, 1, 2, 5, 6, 7}));
  EXPECT_EQ(format_yara_summary(outcome), "3 scanned, 5 could not be scanned, 1 with hits");

  YaraRuleSet rules;
  rules.source = "/rules";
  rules.sha256 = std::string(64, 'e');
  rules.rule_count = 3;
  rules.file_count = 2;
  EXPECT_EQ(format_yara_custody_detail(rules, outcome),
            "/rules (3 rules from 2 file(s), sha256 " + std::string(64, 'e') +
                ") - 3 scanned, 5 unscannable, 1 with hits");
}

TEST(YaraScanAll, HitListLines) {
  const YaraScanTarget target{"report.pdf", std::vector<YaraMatch>{}, 4, 0x1A2B};
  const std::pair<YaraMatch, std::string> cases[] = {
      {{"Plain", "", {}, {}}, "[HIT] 0x00001A2B  report.pdf  rule Plain"},
      {{"Tagged", "", {"a", "b"}, {}}, "[HIT] 0x00001A2B  report.pdf  rule Tagged [a, b]"},
      {{"Both", "ns", {"a", "b"}, {}}, "[HIT] 0x00001A2B  report.pdf  rule Both (ns) [a, b]"},
  };
  for (const auto& [match, line] : cases) EXPECT_EQ(yara_hit_line(target, match), line);
  EXPECT_EQ(yara_metadata_line({"author", "String(\"x\")"}), "        author = String(\"x\")");
}

TEST(YaraScanAll, LoadingReplacesOrDropsTheRuleSet) {
  YaraPanelState state;
  state.outcome = YaraScanOutcome{};
  apply_yara_load(state, "/nonexistent/rules.yar");
  EXPECT_FALSE(state.ruleset.has_value());
  EXPECT_TRUE(state.load_error.has_value());
  EXPECT_TRUE(state.outcome.has_value());  // a failed load keeps the last results
}

}  // namespace
}  // namespace attachments
