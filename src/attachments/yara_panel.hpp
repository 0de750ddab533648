#pragma once
// The examiner's YARA rules: loading a rule file or a folder of rule files into one compiled,
// digested rule set, and scanning one object's bytes with it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace attachments
