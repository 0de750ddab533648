#pragma once
// The examiner's YARA rules: loading a rule file or a folder of rule files into one compiled,
// digested rule set, and scanning one object's bytes with it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "attachments/attachments.hpp"
#include "base/result.hpp"
#include "shared/utc_time.hpp"

struct YR_RULES;

namespace attachments {

// Limits of a load: a rule file of exactly this size is still read.
inline constexpr std::uint64_t kYaraRuleFileCap = 8'388'608;
inline constexpr std::size_t kYaraFolderFileCap = 512;

// A scan that runs longer than this ends as "scan failed: ...", so a pathological rule cannot
// stall the program; real rules over an attachment finish far sooner.
inline constexpr int kYaraScanTimeoutSeconds = 120;

struct YaraRuleSet {
  std::string source;  // the chosen file or folder, as displayed
  std::string sha256;  // over each source's path, 0x00, text, 0x00, in load order
  shared::SystemTime loaded_utc;
  std::shared_ptr<const YR_RULES> rules;  // read-only once built, shared by every scan
  std::uint64_t rule_count = 0;
  std::uint64_t file_count = 0;
};

struct YaraMatch {
  std::string rule;
  std::string namespace_;
  std::vector<std::string> tags;
  // Each value as its kind and the value, for example String("x") or Integer(10).
  std::vector<std::pair<std::string, std::string>> metadata;
};

// Compiles one rule file, or the .yar/.yara files directly inside one folder, into one set.
// All or nothing: any failure is one error text and no set. Rule texts may not use "include".
base::Result<YaraRuleSet> load_yara_rules(const std::filesystem::path& path);

// The whole text of one rule file, refused above kYaraRuleFileCap bytes or when not UTF-8.
base::Result<std::string> read_yara_rule_file(const std::filesystem::path& path);

// The regular files directly inside `folder` whose extension is yar or yara in any letter case,
// in listing order. Unreadable entries are skipped; a folder that cannot be listed is an error.
base::Result<std::vector<std::filesystem::path>> list_yara_rule_files(const std::filesystem::path& folder);

// The rules of `rules` that match `data`, sorted by namespace then rule in byte order.
// `timeout_seconds` exists for tests of the time limit; callers keep the default.
base::Result<std::vector<YaraMatch>> scan_with_yara_rules(const YaraRuleSet& rules,
                                                          std::span<const std::uint8_t> data,
                                                          int timeout_seconds = kYaraScanTimeoutSeconds);

// ---------------------------------------------------------------------------------------------
// SCAN ALL: every inventoried attachment, then every plausible non-note record, then every carved
// candidate, one result each.

// A stretch of the evidence: a non-note record or a carved candidate.
struct EvidenceSpan {
  std::uint64_t file_offset = 0;
  std::uint32_t rrv = 0;
  std::uint32_t length = 0;
};

struct YaraScanTarget {
  std::string label;
  std::optional<std::vector<YaraMatch>> matches;  // none: not scanned (no bytes to scan)
  std::optional<std::uint64_t> note_index;        // an attachment's note
  std::uint32_t rrv = 0;
};

struct YaraScanOutcome {
  std::vector<YaraScanTarget> results;
  std::uint64_t scanned = 0;
  std::uint64_t unscannable = 0;
  std::uint64_t with_hits = 0;
};

using YaraScanner = std::function<base::Result<std::vector<YaraMatch>>(std::span<const std::uint8_t>)>;
using AttachmentBytesReader = std::function<base::Result<std::vector<std::uint8_t>>(const StoredAttachment&)>;

// Attachment bytes are read one at a time and dropped after their scan; spans are scanned in place.
// A span reaching past the end of the evidence (sums saturate) is not scanned.
YaraScanOutcome run_yara_scan_all(std::span<const StoredAttachment> attachments, std::span<const EvidenceSpan> records,
                                  std::span<const EvidenceSpan> candidates, std::span<const std::uint8_t> evidence,
                                  const AttachmentBytesReader& read_attachment, const YaraScanner& scan);

// "{} scanned, {} could not be scanned, {} with hits"
std::string format_yara_summary(const YaraScanOutcome& outcome);
// "{source} ({rules} rules from {files} file(s), sha256 {digest}) - {} scanned, {} unscannable, {} with hits"
std::string format_yara_custody_detail(const YaraRuleSet& rules, const YaraScanOutcome& outcome);

// The positions of the results the hit list shows: not scanned, or at least one match.
std::vector<std::size_t> yara_results_to_list(const std::vector<YaraScanTarget>& results);

// The hit list's lines.
std::string yara_not_scanned_line(const YaraScanTarget& target);
std::string yara_hit_line(const YaraScanTarget& target, const YaraMatch& match);
std::string yara_metadata_line(const std::pair<std::string, std::string>& pair);

// The YARA tool's state for the run.
struct YaraPanelState {
  std::optional<YaraRuleSet> ruleset;
  std::optional<std::string> load_error;
  std::optional<YaraScanOutcome> outcome;  // the last scan; none before one and after a load
};

// Loads a chosen rule file or folder: success replaces the set and drops the results; failure drops
// the set and keeps the results.
void apply_yara_load(YaraPanelState& state, const std::filesystem::path& chosen);

}  // namespace attachments
