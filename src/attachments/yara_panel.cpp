/*
 * Turns YARA rule files into one compiled set with a digest, and runs that set over byte ranges. A
 * load reads and checks every source first, then digests and compiles the same in-memory texts, so
 * the digest describes what the compiler was given. Each scan creates its own scanner on the
 * shared compiled rules, and a libyara callback copies the matching rules into plain strings. The
 * scan over all objects gets its reader and scanner as functions and only keeps the tally, from
 * which the summary and list lines are formatted. Failures travel as result texts, and the panel
 * state changes only once a load has finished.
 */
#include "attachments/yara_panel.hpp"

#include <fmt/format.h>
#include <yara.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/file_descriptor.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "base/ascii.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

// libyara keeps process-wide tables; they are set up once and stay for the life of the process.
bool yara_library_ready() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed initialisation is remembered too: later calls return false without trying again.
  static const bool ready = yr_initialize() == ERROR_SUCCESS;
  return ready;
}

struct RuleSource {
  std::string path;  // as displayed
  std::string text;
};

std::string display(const fs::path& path) { return path.string(); }

// The last dot decides, so "a.b.YARA" qualifies and "rules.yar.bak" does not. A leading dot marks
// a hidden name rather than an extension, so a file called just ".yar" is passed over.
bool has_rule_extension(const fs::path& name) {
  const std::string text = name.filename().string();
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = text.substr(dot + 1);
  return base::equals_ignoring_ascii_case(ext, "yar") || base::equals_ignoring_ascii_case(ext, "yara");
}

// The zero byte after each part keeps the boundaries in the hash: path "ab" with text "c" would
// otherwise feed the same bytes as "a" with "bc". Since paths are hashed as displayed, the same
// rules loaded from another folder give another digest.
std::string compute_digest(const std::vector<RuleSource>& sources) {
  shared::Sha256Hasher hasher;
  const std::uint8_t zero = 0;
  const auto add = [&](std::string_view bytes) {
    hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    hasher.update({&zero, 1});
  };
  for (const RuleSource& source : sources) {
    add(source.path);
    add(source.text);
  }
  return shared::format_sha256_hex(hasher.finish());
}

void collect_compiler_message(int error_level, const char* /*file_name*/, int line_number,
                              const YR_RULE* /*rule*/, const char* message, void* user_data) {
  if (error_level != YARA_ERROR_LEVEL_ERROR) return;  // warnings are not reported
  auto& report = *static_cast<std::string*>(user_data);
  if (!report.empty()) report += "; ";
  report += fmt::format("line {}: {}", line_number, message);
}

struct CompilerDeleter {
  void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};

// Adds all sources to one compiler and stops at the first that fails, because a libyara compiler
// cannot be used further after an error. The sources share the default namespace, so the same rule
// name in two files is a compile error.
base::Result<std::shared_ptr<const YR_RULES>> compile_sources(const std::vector<RuleSource>& sources) {
  if (!yara_library_ready()) return base::fail("compile rules: the YARA library could not be initialised");
  YR_COMPILER* raw = nullptr;
  if (yr_compiler_create(&raw) != ERROR_SUCCESS) return base::fail("compile rules: out of memory");
  std::unique_ptr<YR_COMPILER, CompilerDeleter> compiler(raw);
  // Without an include callback the compiler refuses "include" directives, so a rule file cannot
  // pull in text that is neither counted, capped nor part of the digest.
  yr_compiler_set_include_callback(compiler.get(), nullptr, nullptr, nullptr);
  std::string report;
  yr_compiler_set_callback(compiler.get(), collect_compiler_message, &report);
  for (const RuleSource& source : sources) {
    // Messages left from an earlier source must not be shown under this one's path.
    report.clear();
    // The return value is the number of errors, not an error code, hence the comparison with 0.
    if (yr_compiler_add_string(compiler.get(), source.text.c_str(), nullptr) != 0) {
      // Some failures may reach no callback; the compiler's last error then supplies the text, so
      // the message never ends after the path for want of asking.
      if (report.empty()) {
        char message[512];
        report = yr_compiler_get_error_message(compiler.get(), message, sizeof message);
      }
      return base::fail(fmt::format("{}: {}", source.path, report));
    }
  }
  YR_RULES* rules = nullptr;
  if (yr_compiler_get_rules(compiler.get(), &rules) != ERROR_SUCCESS) {
    return base::fail("compile rules: out of memory");
  }
  // The compiled rules do not depend on the compiler, which is destroyed on return. The last owner
  // of the shared pointer frees them, and the cast is there because libyara's destroy function
  // takes a non-const pointer.
  return std::shared_ptr<const YR_RULES>(rules, [](const YR_RULES* r) { yr_rules_destroy(const_cast<YR_RULES*>(r)); });
}

std::uint64_t count_rules(const YR_RULES* rules) {
  std::uint64_t count = 0;
  const YR_RULE* rule = nullptr;
  yr_rules_foreach(const_cast<YR_RULES*>(rules), rule) { ++count; }
  return count;
}

// Quotation marks and backslashes get a backslash, control characters a \u{..} escape, and every
// byte that is not part of well-formed UTF-8 a \xNN escape.
std::string quote_meta_text(std::string_view bytes) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = base::utf8_sequence_length(bytes, pos, bad);
    // A length of 0 means no well-formed sequence starts here. Exactly one byte is escaped and
    // decoding resumes at the next, so the loop always advances and valid text after a stray byte
    // is kept.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[pos]));
      ++pos;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[pos]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && static_cast<unsigned char>(bytes[pos + 1]) < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(bytes[pos + 1]));  // C1 controls
    } else {
      out.append(bytes.substr(pos, len));
    }
    pos += len;
  }
  out += '"';
  return out;
}

std::string format_meta_value(const YR_META& meta) {
  switch (meta.type) {
    case META_TYPE_INTEGER:
      return fmt::format("Integer({})", meta.integer);
    case META_TYPE_BOOLEAN:
      return fmt::format("Bool({})", meta.integer != 0 ? "true" : "false");
    default: {
      // libyara keeps string values as NUL-terminated bytes; \x escapes in a rule can make them
      // anything, so text that is not UTF-8 is shown as bytes.
      const std::string_view bytes = meta.string != nullptr ? std::string_view(meta.string) : std::string_view();
      // The kind is decided on the raw bytes, before escaping: plain x gives String("x"), while a
      // single byte 0xFF gives Bytes("\xff").
      return fmt::format("{}({})", base::is_valid_utf8(bytes) ? "String" : "Bytes", quote_meta_text(bytes));
    }
  }
}

// Everything is copied out of libyara's tables into strings, so a match stays usable after the
// rule set has been replaced and freed.
YaraMatch describe_rule(const YR_RULE* rule) {
  YaraMatch match;
  match.rule = rule->identifier;
  match.namespace_ = rule->ns->name;
  const char* tag = nullptr;
  yr_rule_tags_foreach(rule, tag) { match.tags.emplace_back(tag); }
  const YR_META* meta = nullptr;
  yr_rule_metas_foreach(rule, meta) { match.metadata.emplace_back(meta->identifier, format_meta_value(*meta)); }
  return match;
}

// libyara also reports rules that did not match and the end of the scan through this callback;
// those messages are ignored. Returning CALLBACK_CONTINUE keeps the scan going, so that later
// matching rules are collected as well.
int collect_matching_rule(YR_SCAN_CONTEXT* /*context*/, int message, void* message_data, void* user_data) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    static_cast<std::vector<YaraMatch>*>(user_data)->push_back(describe_rule(static_cast<const YR_RULE*>(message_data)));
  }
  return CALLBACK_CONTINUE;
}

// Serves both a scanner that could not be created and a scan that failed; the seconds appear only
// in the timeout text.
std::string scan_error_text(int code, int timeout_seconds) {
  switch (code) {
    case ERROR_SCAN_TIMEOUT:
      return fmt::format("the scan timed out after {} seconds", timeout_seconds);
    case ERROR_INSUFFICIENT_MEMORY:
      return "insufficient memory";
    case ERROR_TOO_MANY_MATCHES:
      return "too many matches";
    case ERROR_TOO_MANY_SCAN_THREADS:
      return "too many concurrent scans";
    case ERROR_EXEC_STACK_OVERFLOW:
      return "the rule condition overflowed the execution stack";
    default:
      return fmt::format("YARA error {}", code);
  }
}

struct ScannerDeleter {
  void operator()(YR_SCANNER* scanner) const { yr_scanner_destroy(scanner); }
};

}  // namespace

base::Result<std::string> read_yara_rule_file(const fs::path& path) {
  struct stat info {};
  // Asking for the size first lets the refusal name the real size without reading the file.
  if (::stat(path.c_str(), &info) != 0) {
    return base::fail(fmt::format("stat {}: {}", display(path), platform::errno_text(errno)));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kYaraRuleFileCap) {
    return base::fail(fmt::format("{} is {} bytes, over the {}-byte rule cap", display(path), size, kYaraRuleFileCap));
  }
  // The cap is passed again because the file can grow between the size check and the read.
  auto text = shared::read_whole_file(path, kYaraRuleFileCap);
  if (!text.ok()) return base::fail(fmt::format("read {}: {}", display(path), text.error()));
  if (!base::is_valid_utf8(*text)) return base::fail(fmt::format("read {}: the file is not valid UTF-8 text", display(path)));
  return std::move(*text);
}

base::Result<std::vector<fs::path>> list_yara_rule_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::fail(fmt::format("read {}: {}", display(folder), ec.message()));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing itself failed part-way; the entries listed so far stand
    std::error_code entry_ec;
    // The entry has its own error code, so one unreadable entry is skipped without ending the
    // listing. fs::status follows symbolic links, so a link to a regular file counts as one.
    if (!fs::is_regular_file(fs::status(it->path(), entry_ec)) || entry_ec) continue;
    if (has_rule_extension(it->path())) files.push_back(it->path());
  }
  return files;
}

base::Result<YaraRuleSet> load_yara_rules(const fs::path& path) {
  std::vector<RuleSource> sources;
  std::error_code ec;
  // A single chosen file is taken whatever its extension. Anything else is handled as a folder, so
  // a path that does not exist is reported by the listing.
  if (fs::is_regular_file(fs::status(path, ec)) && !ec) {
    auto text = read_yara_rule_file(path);
    if (!text.ok()) return base::fail(text.take_error());
    sources.push_back({display(path), std::move(*text)});
  } else {
    auto files = list_yara_rule_files(path);
    if (!files.ok()) return base::fail(files.take_error());
    if (files->empty()) return base::fail(fmt::format("no .yar or .yara files in {}", display(path)));
    // Checked before any file is read: 512 files load, 513 are refused as a whole.
    if (files->size() > kYaraFolderFileCap) {
      return base::fail(fmt::format("{} rule files found; the cap is {}. Nothing was loaded.", files->size(),
                                    kYaraFolderFileCap));
    }
    // Path order compares component by component, each by its bytes, so "B.yar" precedes "a.yar".
    std::sort(files->begin(), files->end());
    for (const fs::path& file : *files) {
      auto text = read_yara_rule_file(file);
      if (!text.ok()) return base::fail(text.take_error());
      sources.push_back({display(file), std::move(*text)});
    }
  }
  const std::string digest = compute_digest(sources);
  auto rules = compile_sources(sources);
  if (!rules.ok()) return base::fail(rules.take_error());
  YaraRuleSet set;
  set.source = display(path);
  set.sha256 = digest;
  // The count has to be taken before the rules are moved into the set below.
  set.rule_count = count_rules(rules->get());
  set.file_count = sources.size();
  set.rules = std::move(*rules);
  set.loaded_utc = std::chrono::system_clock::now();
  return set;
}

base::Result<std::vector<YaraMatch>> scan_with_yara_rules(const YaraRuleSet& rules, std::span<const std::uint8_t> data,
                                                          int timeout_seconds) {
  if (!rules.rules) return base::fail("scan failed: no rules are loaded");
  YR_SCANNER* raw = nullptr;
  // libyara's signature is not const, although the compiled rules are shared by all scans;
  // per-scan state such as callback and timeout lives in the scanner.
  const int created = yr_scanner_create(const_cast<YR_RULES*>(rules.rules.get()), &raw);
  if (created != ERROR_SUCCESS) return base::fail(fmt::format("scan failed: {}", scan_error_text(created, timeout_seconds)));
  std::unique_ptr<YR_SCANNER, ScannerDeleter> scanner(raw);
  std::vector<YaraMatch> matches;
  yr_scanner_set_callback(scanner.get(), collect_matching_rule, &matches);
  yr_scanner_set_timeout(scanner.get(), timeout_seconds);
  const int scanned = yr_scanner_scan_mem(scanner.get(), data.data(), data.size());
  // Matches collected before a timeout or other failure are dropped, so a caller never takes a
  // partial list for a complete one.
  if (scanned != ERROR_SUCCESS) return base::fail(fmt::format("scan failed: {}", scan_error_text(scanned, timeout_seconds)));
  std::stable_sort(matches.begin(), matches.end(), [](const YaraMatch& a, const YaraMatch& b) {
    if (a.namespace_ != b.namespace_) return a.namespace_ < b.namespace_;
    return a.rule < b.rule;
  });
  return matches;
}

// ---------------------------------------------------------------------------------------------

YaraScanOutcome run_yara_scan_all(std::span<const StoredAttachment> attachments, std::span<const EvidenceSpan> records,
                                  std::span<const EvidenceSpan> candidates, std::span<const std::uint8_t> evidence,
                                  const AttachmentBytesReader& read_attachment, const YaraScanner& scan) {
  YaraScanOutcome outcome;
  outcome.results.reserve(attachments.size() + records.size() + candidates.size());
  // Takes one target into the outcome. An absent result and a failed one both count as unscannable
  // and leave the target's matches empty of a value, so scanned plus unscannable equals the number
  // of results. with_hits counts targets, not matches: three rules hitting one object add 1.
  auto add = [&](YaraScanTarget target, std::optional<base::Result<std::vector<YaraMatch>>> matches) {
    if (matches && matches->ok()) {
      target.matches = std::move(**matches);
      ++outcome.scanned;
      if (!target.matches->empty()) ++outcome.with_hits;
    } else {
      ++outcome.unscannable;
    }
    outcome.results.push_back(std::move(target));
  };
  for (const StoredAttachment& row : attachments) {
    YaraScanTarget target{row.name, std::nullopt, row.note_index, row.rrv};
    std::optional<base::Result<std::vector<YaraMatch>>> matches;
    // An empty attachment is not read at all; it is still recorded, as unscannable.
    if (row.size > 0) {
      base::Result<std::vector<std::uint8_t>> bytes = read_attachment(row);
      if (bytes) matches = scan(*bytes);
    }
    add(std::move(target), std::move(matches));
  }
  auto add_spans = [&](std::span<const EvidenceSpan> spans, std::string_view what) {
    for (const EvidenceSpan& span : spans) {
      YaraScanTarget target{fmt::format("({} at 0x{:X})", what, span.file_offset), std::nullopt, std::nullopt,
                            span.rrv};
      std::optional<base::Result<std::vector<YaraMatch>>> matches;
      // Without the clamp, an offset of UINT64_MAX - 4 with length 16 would wrap to 11 and pass
      // the bounds check below.
      const std::uint64_t end = span.file_offset > UINT64_MAX - span.length ? UINT64_MAX : span.file_offset + span.length;
      if (end <= evidence.size()) matches = scan(evidence.subspan(span.file_offset, span.length));
      add(std::move(target), std::move(matches));
    }
  };
  add_spans(records, "non-note record");
  add_spans(candidates, "carved candidate");
  return outcome;
}

std::string format_yara_summary(const YaraScanOutcome& outcome) {
  return fmt::format("{} scanned, {} could not be scanned, {} with hits", outcome.scanned, outcome.unscannable,
                     outcome.with_hits);
}

// Describes the rule set and the outcome side by side, so both must belong to the same scan for
// the digest to say which rules gave these counts.
std::string format_yara_custody_detail(const YaraRuleSet& rules, const YaraScanOutcome& outcome) {
  return fmt::format("{} ({} rules from {} file(s), sha256 {}) - {} scanned, {} unscannable, {} with hits",
                     rules.source, rules.rule_count, rules.file_count, rules.sha256, outcome.scanned,
                     outcome.unscannable, outcome.with_hits);
}

// Returns indexes into the given vector rather than copies, so they hold only while it is
// unchanged. Results of not scanned, no match and two matches give positions 0 and 2.
std::vector<std::size_t> yara_results_to_list(const std::vector<YaraScanTarget>& results) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].matches || !results[i].matches->empty()) positions.push_back(i);
  }
  return positions;
}

std::string yara_not_scanned_line(const YaraScanTarget& target) {
  // Labels can hold attachment names taken from the evidence, so they are converted to valid UTF-8
  // before display.
  return fmt::format("[NOT SCANNED] 0x{:08X}  {}  - no bytes to scan", target.rrv, base::utf8_lossy(target.label));
}

std::string yara_hit_line(const YaraScanTarget& target, const YaraMatch& match) {
  std::string line = fmt::format("[HIT] 0x{:08X}  {}  rule {}", target.rrv, base::utf8_lossy(target.label), match.rule);
  if (!match.namespace_.empty()) line += fmt::format(" ({})", match.namespace_);
  if (!match.tags.empty()) line += fmt::format(" [{}]", fmt::join(match.tags, ", "));
  return line;
}

std::string yara_metadata_line(const std::pair<std::string, std::string>& pair) {
  return fmt::format("        {} = {}", pair.first, pair.second);
}

void apply_yara_load(YaraPanelState& state, const fs::path& chosen) {
  // Loading into a local first leaves the previous state in place until the outcome of the load is
  // known.
  base::Result<YaraRuleSet> loaded = load_yara_rules(chosen);
  if (!loaded) {
    state.ruleset.reset();
    state.load_error = loaded.error();
    return;
  }
  state.ruleset = std::move(*loaded);
  state.load_error.reset();
  // The old results came from the former rules and would otherwise stand beside the new set's
  // digest.
  state.outcome.reset();
}

}  // namespace attachments
