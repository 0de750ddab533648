/*
 * Keeps, for each case reference, a JSON register of the evidence databases opened under it, how
 * often, and how far each was examined. Opens are collected in a session register in memory;
 * showing or writing a case reads its stored file and merges the session and the current evidence
 * work into it. The state remembers, per file, the open counts already written, so repeated merges
 * do not count them twice. A write merges afresh, moves an unusable file aside, replaces the file
 * atomically and only then updates that memory.
 */
#include "search/case_sources.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "base/ascii.hpp"
#include "platform/folders.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/json_file.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace search {
namespace {

using shared::Json;

// A register file larger than this is not read.
constexpr std::size_t kMaxRegisterBytes = std::size_t{64} << 20;
constexpr std::uint32_t kMaxOpens = std::numeric_limits<std::uint32_t>::max();

// Adds without wrapping: the sum stops at the maximum. The test subtracts instead of adding
// because a + b could itself overflow; with a one below the maximum and b = 3, 3 > 1 holds and the
// maximum is returned.
std::uint32_t add_opens(std::uint32_t a, std::uint32_t b) { return b > kMaxOpens - a ? kMaxOpens : a + b; }

// Reading one record, given as an object (keys by name) or as an array of its values in key order.
class RecordReader {
 public:
  // The order of the keys is the order of values in the array form, so reordering them changes how
  // such files are read. The value is held by reference and must outlive the reader.
  RecordReader(const Json& value, std::initializer_list<std::string_view> keys) : value_(value), keys_(keys) {}

  // An array must hold a value for each key, optional ones included; extra values at the end are
  // ignored. An object passes even when members are missing, which then shows up as a null from
  // find.
  bool usable() const { return value_.is_object() || (value_.is_array() && value_.size() >= keys_.size()); }

  // The member named `key`; none when the record does not hold it.
  const Json* find(std::string_view key) const {
    if (value_.is_object()) {
      const auto found = value_.find(std::string(key));
      return found == value_.end() ? nullptr : &*found;
    }
    // Call only after usable() returned true and with a key given to the constructor: the position
    // found is used as an index without a further check.
    const auto position = std::find(keys_.begin(), keys_.end(), key) - keys_.begin();
    return &value_[static_cast<std::size_t>(position)];
  }

 private:
  const Json& value_;
  std::vector<std::string_view> keys_;
};

// The limit is inclusive. A null pointer stands for a missing member, and negative or fractional
// numbers are refused, not converted.
base::Result<std::uint64_t> read_unsigned(const Json* value, std::uint64_t max) {
  if (value == nullptr || !value->is_number_unsigned()) return base::fail("not an unsigned number");
  const std::uint64_t number = value->get<std::uint64_t>();
  if (number > max) return base::fail("number out of range");
  return number;
}

base::Result<std::string> read_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return base::fail("not a text");
  return value->get<std::string>();
}

// Strict: 0 and 1 are not taken for false and true.
base::Result<bool> read_flag(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return base::fail("not a boolean");
  return value->get<bool>();
}

// "notes" and "withheld": missing or null is none.
base::Result<std::optional<std::uint64_t>> read_optional_count(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max());
  if (!number) return base::fail(number.error());
  return std::optional<std::uint64_t>(*number);
}

// All five flags are required, in contrast to the optional counts. In array form [true, false,
// false, false, false] means enumerated and nothing else.
base::Result<Coverage> read_coverage(const Json* value) {
  if (value == nullptr) return base::fail("coverage missing");
  const RecordReader record(*value, {"enumerated", "searched", "attachments_scanned", "carved", "reported"});
  if (!record.usable()) return base::fail("coverage is not a record");
  Coverage coverage;
  // Each key is paired with a pointer to its field in the local coverage, so one loop reads and
  // stores them all and the error can name the key that failed.
  for (auto [key, flag] : {std::pair{"enumerated", &coverage.enumerated}, std::pair{"searched", &coverage.searched},
                           std::pair{"attachments_scanned", &coverage.attachments_scanned},
                           std::pair{"carved", &coverage.carved}, std::pair{"reported", &coverage.reported}}) {
    auto read = read_flag(record.find(key));
    if (!read) return base::fail(std::string(key) + ": " + read.error());
    *flag = *read;
  }
  return coverage;
}

// Reads the scalar members first and judges them together, so one message covers them all. A
// source is returned whole or not at all.
base::Result<Source> read_source(const Json& value) {
  const RecordReader record(value, {"sha256", "paths", "size_bytes", "first_seen_utc", "last_seen_utc", "times_opened",
                                    "notes", "withheld", "coverage"});
  if (!record.usable()) return base::fail("source is not a record");
  Source source;
  auto sha256 = read_text(record.find("sha256"));
  const Json* paths = record.find("paths");
  auto size = read_unsigned(record.find("size_bytes"), std::numeric_limits<std::uint64_t>::max());
  auto first = read_text(record.find("first_seen_utc"));
  auto last = read_text(record.find("last_seen_utc"));
  auto opens = read_unsigned(record.find("times_opened"), kMaxOpens);
  auto notes = read_optional_count(record.find("notes"));
  auto withheld = read_optional_count(record.find("withheld"));
  auto coverage = read_coverage(record.find("coverage"));
  // !notes and !withheld test whether reading failed, not whether a count is there: a missing or
  // null count is a success holding an empty optional and passes.
  if (!sha256 || !size || !first || !last || !opens || !notes || !withheld || !coverage) {
    return base::fail("source has a missing or malformed member");
  }
  if (paths == nullptr || !paths->is_array()) return base::fail("paths is not a list");
  for (const Json& path : *paths) {
    if (!path.is_string()) return base::fail("a path is not a text");
    source.paths.push_back(path.get<std::string>());
  }
  source.sha256 = std::move(*sha256);
  source.size_bytes = *size;
  source.first_seen_utc = std::move(*first);
  source.last_seen_utc = std::move(*last);
  // Loses nothing in the cast, because the number was read with kMaxOpens as its limit.
  source.times_opened = static_cast<std::uint32_t>(*opens);
  source.notes = *notes;
  source.withheld = *withheld;
  source.coverage = *coverage;
  return source;
}

// The key names must match those in read_coverage, or a written register could not be read back.
Json coverage_json(const Coverage& coverage) {
  Json json = Json::object();
  json["enumerated"] = coverage.enumerated;
  json["searched"] = coverage.searched;
  json["attachments_scanned"] = coverage.attachments_scanned;
  json["carved"] = coverage.carved;
  json["reported"] = coverage.reported;
  return json;
}

// Writes the object form with named keys, so a register that was read from arrays becomes objects
// at its next write.
Json source_json(const Source& source) {
  Json json = Json::object();
  json["sha256"] = source.sha256;
  json["paths"] = source.paths;
  json["size_bytes"] = source.size_bytes;
  json["first_seen_utc"] = source.first_seen_utc;
  json["last_seen_utc"] = source.last_seen_utc;
  json["times_opened"] = source.times_opened;
  // Null keeps "no count known" apart from a count of 0; read_optional_count turns it back into an
  // empty optional.
  json["notes"] = source.notes ? Json(*source.notes) : Json(nullptr);
  json["withheld"] = source.withheld ? Json(*source.withheld) : Json(nullptr);
  json["coverage"] = coverage_json(source.coverage);
  return json;
}

std::string trimmed(std::string_view text) { return std::string(shared::trim_unicode_white_space(text)); }

// This run's sources, with the open evidence's work added to its coverage.
Register session_with_work(const Register& session, const EvidenceWork& work) {
  // Works on a copy, so the session keeps only what was registered in it and the work can be
  // applied again at each merge.
  Register copy = session;
  if (work.evidence_sha256.empty()) return copy;
  // Sources are looked up by the lower-case digest, so the evidence digest is lowered first.
  // Evidence not opened in this session leaves the copy unchanged.
  const auto found = copy.sources.find(base::ascii_lower(work.evidence_sha256));
  if (found == copy.sources.end()) return copy;
  Coverage& coverage = found->second.coverage;
  // Flags are only ever raised, never cleared. The reported flag is left out here;
  // merge_current_register sets it on the merged result.
  coverage.searched = coverage.searched || work.searched;
  coverage.attachments_scanned = coverage.attachments_scanned || work.attachments_scanned;
  coverage.carved = coverage.carved || work.carved;
  return copy;
}

// What the register file of a reference holds now.
struct StoredRegister {
  std::optional<Register> reg;  // the file's register when it could be used
  bool unusable = false;        // a file exists there but is not a register this program reads
};

// Three outcomes: no file gives neither a register nor the unusable flag, a good file gives the
// register, and a file that is too large, unreadable or malformed gives the flag. The writer
// depends on the difference between the first and the last.
StoredRegister read_stored_register(const std::filesystem::path& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a link that leads nowhere still counts as a
  // file in place and ends up unusable instead of absent.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return {};
  base::Result<std::string> text = shared::read_whole_file(path, kMaxRegisterBytes);
  if (!text) return {std::nullopt, true};
  base::Result<Register> parsed = parse_case_register(*text);
  if (!parsed) return {std::nullopt, true};
  return {std::move(*parsed), false};
}

// The register of `case_ref` as stored, with this run's sources merged in. Opens this run already
// wrote into that file are not counted again.
Register merge_with_stored(const std::string& case_ref, const std::optional<std::filesystem::path>& path,
                           const StoredRegister& stored, const ReportRegisterState& state, const Register& session,
                           const EvidenceWork& work) {
  // A stored register keeps its own spelling of the reference; the one passed in is used only when
  // there is nothing stored to build on.
  Register base = stored.reg ? *stored.reg : Register{1, case_ref, {}};
  const std::map<std::string, std::uint32_t>* written = nullptr;
  if (path) {
    const auto found = state.opens_written.find(*path);
    if (found != state.opens_written.end()) written = &found->second;
  }
  for (const auto& [key, source] : session_with_work(session, work).sources) {
    Source merged = source;
    // Subtracts only while the stored register still holds the source; if the file or the entry is
    // gone, the full count is written again. Example: 7 opens stored, 3 of them from this session,
    // which now stands at 5: 5 - 3 = 2 are merged and the result is 9.
    if (written != nullptr && base.sources.contains(key)) {
      const auto counted = written->find(key);
      // The smaller of the two is subtracted so that the unsigned count cannot drop below zero and
      // wrap.
      if (counted != written->end()) merged.times_opened -= std::min(counted->second, merged.times_opened);
    }
    merge_source(base, merged);
  }
  return base;
}

// The register of `case_ref` as it would be written now: the stored one with this run's sources
// merged in and, when a report of it was written, the open evidence marked reported.
Register merge_current_register(const std::string& case_ref, const std::optional<std::filesystem::path>& path,
                                const StoredRegister& stored, const ReportRegisterState& state, const Register& session,
                                const EvidenceWork& work) {
  Register reg = merge_with_stored(case_ref, path, stored, state, session, work);
  if (work.reported && !work.evidence_sha256.empty()) {
    // Searches the merged register, so evidence known only from the stored file is marked as well.
    const auto found = reg.sources.find(base::ascii_lower(work.evidence_sha256));
    if (found != reg.sources.end()) found->second.coverage.reported = true;
  }
  return reg;
}

}  // namespace

// All or nothing: one malformed source refuses the entire text, and read_stored_register then
// treats the file as unusable. No partly read register can be merged and written back over the
// full one.
base::Result<Register> parse_case_register(std::string_view text) {
  base::Result<Json> json = shared::parse_json_strict(text);
  if (!json) return base::fail(json.error());
  const RecordReader record(*json, {"format_version", "case_ref", "sources"});
  if (!record.usable()) return base::fail("not a register");
  auto version = read_unsigned(record.find("format_version"), std::numeric_limits<std::uint32_t>::max());
  if (!version) return base::fail("format_version: " + version.error());
  // Other versions are refused, so a file in another format is kept aside on writing and not
  // overwritten.
  if (*version != 1) return base::fail("format_version " + std::to_string(*version) + " is not read");
  auto case_ref = read_text(record.find("case_ref"));
  if (!case_ref) return base::fail("case_ref: " + case_ref.error());
  const Json* sources = record.find("sources");
  // The sources must be a map keyed by digest even when the outer record is given as an array.
  if (sources == nullptr || !sources->is_object()) return base::fail("sources is not a map");
  Register reg{1, std::move(*case_ref), {}};
  for (const auto& [key, value] : sources->items()) {
    base::Result<Source> source = read_source(value);
    if (!source) return base::fail("source " + key + ": " + source.error());
    reg.sources.emplace(key, std::move(*source));
  }
  return reg;
}

std::string serialize_case_register(const Register& reg) {
  Json json = Json::object();
  json["format_version"] = reg.format_version;
  json["case_ref"] = reg.case_ref;
  Json sources = Json::object();
  for (const auto& [key, source] : reg.sources) sources[key] = source_json(source);
  json["sources"] = std::move(sources);
  return shared::dump_json_pretty(json);
}

// The file name is the first 32 hex digits of the SHA-256 of the trimmed, lowered reference. "
// Case-7 " and "case-7" thus share one file, and characters that a file name could not hold do not
// matter. Only ASCII letters are lowered, so spellings that differ in the case of other letters
// get separate files. Changing any of these steps would detach existing registers from their
// references.
std::optional<std::filesystem::path> make_case_register_path(std::string_view case_ref) {
  const std::string_view reference = shared::trim_unicode_white_space(case_ref);
  if (reference.empty()) return std::nullopt;
  const std::optional<std::filesystem::path> base = platform::find_app_data_base();
  if (!base) return std::nullopt;
  // Lowered only for the digest; the register itself keeps the reference as it was given.
  const std::string digest = shared::format_sha256_hex(shared::sha256(base::ascii_lower(reference)));
  return *base / "Tarnwick" / "nsf-cases" / (digest.substr(0, 32) + ".json");
}

std::string summarize_case_register(const Register& reg) {
  if (reg.sources.empty()) return "No databases have been registered under this case reference.";
  // Counts the sources that were opened without being enumerated; a single one is enough to switch
  // the sentence to its cautious form.
  const auto never_enumerated = std::count_if(reg.sources.begin(), reg.sources.end(),
                                              [](const auto& entry) { return !entry.second.coverage.enumerated; });
  std::string sentence = std::to_string(reg.sources.size()) + " database(s) opened under case \"" + reg.case_ref + "\"";
  if (never_enumerated == 0) {
    sentence += ", all of which were enumerated";
  } else {
    sentence += ", of which " + std::to_string(never_enumerated) +
                " were opened but never enumerated. An unexamined source is part of this matter and nothing here "
                "says what it contains";
  }
  // Adds the closing period for both branches, which is why neither text above ends with one.
  return sentence + ".";
}

// The pointers lead into reg and hold only while its sources are neither removed nor destroyed.
// Times are compared as text, which matches time order when they share one fixed-width format;
// equal times keep the order of the map.
std::vector<const Source*> list_sources_by_first_seen(const Register& reg) {
  std::vector<const Source*> sources;
  sources.reserve(reg.sources.size());
  for (const auto& entry : reg.sources) sources.push_back(&entry.second);
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source* a, const Source* b) { return a->first_seen_utc < b->first_seen_utc; });
  return sources;
}

std::string make_source_display_name(const Source& source) {
  if (source.paths.empty()) return source.sha256.substr(0, 16);
  // The last path is the one most recently added, not necessarily the last one used: opening a
  // known path again does not move it.
  const std::string& path = source.paths.back();
  // Both separators are accepted, so a Windows path such as C:\data\a.nsf gives a.nsf on any
  // platform.
  const std::size_t separator = path.find_last_of("\\/");
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  // A drive root or a path ending in "." or ".." names no file: the whole path is shown.
  const bool drive = name.size() == 2 && name[1] == ':';
  if (name.empty() || name == "." || name == ".." || drive) return path;
  return name;
}

std::string describe_coverage(const Coverage& coverage) {
  std::string words;
  for (auto [flag, word] : {std::pair{coverage.enumerated, "enumerated"}, std::pair{coverage.searched, "searched"},
                            std::pair{coverage.attachments_scanned, "attachments scanned"},
                            std::pair{coverage.carved, "carved"}, std::pair{coverage.reported, "reported"}}) {
    if (!flag) continue;
    if (!words.empty()) words += ", ";
    words += word;
  }
  return words.empty() ? "opened, nothing examined" : words;
}

// Records one open. The digest must already be in lower case, since later lookups use the lowered
// form as the key.
void register_open_in_session(Register& session, const OpenedSource& opened) {
  const std::string key(opened.sha256_lower);
  auto [it, inserted] = session.sources.try_emplace(key);
  Source& source = it->second;
  // First-open values are set once; size and last-seen time below are replaced at each open.
  if (inserted) {
    source.sha256 = key;
    source.first_seen_utc = std::string(opened.now_utc);
  }
  if (std::find(source.paths.begin(), source.paths.end(), opened.path_text) == source.paths.end()) {
    source.paths.emplace_back(opened.path_text);
  }
  source.size_bytes = opened.size_bytes;
  source.last_seen_utc = std::string(opened.now_utc);
  source.times_opened = add_opens(source.times_opened, 1);
  // An open without enumeration leaves earlier counts and the enumerated flag as they were.
  if (opened.enumerated) {
    source.notes = opened.enumerated->first;
    source.withheld = opened.enumerated->second;
    source.coverage.enumerated = true;
  }
}

// Combines two accounts of the same source so that nothing already known is lost: paths are
// united, the seen span can only widen, opens add up and flags are only raised. Opens that base
// already includes must be subtracted by the caller.
void merge_source(Register& base, const Source& source) {
  // A source new to base is copied as it stands, its open count included, so there is nothing left
  // to combine.
  const auto [it, inserted] = base.sources.try_emplace(source.sha256, source);
  if (inserted) return;
  Source& target = it->second;
  for (const std::string& path : source.paths) {
    if (std::find(target.paths.begin(), target.paths.end(), path) == target.paths.end()) target.paths.push_back(path);
  }
  if (source.first_seen_utc < target.first_seen_utc) target.first_seen_utc = source.first_seen_utc;
  if (source.last_seen_utc > target.last_seen_utc) target.last_seen_utc = source.last_seen_utc;
  target.times_opened = add_opens(target.times_opened, source.times_opened);
  // Both counts are taken together so that they stem from the same enumeration; without a note
  // count the target keeps its own pair.
  if (source.notes) {
    target.notes = source.notes;
    target.withheld = source.withheld;
  }
  Coverage& coverage = target.coverage;
  coverage.enumerated = coverage.enumerated || source.coverage.enumerated;
  coverage.searched = coverage.searched || source.coverage.searched;
  coverage.attachments_scanned = coverage.attachments_scanned || source.coverage.attachments_scanned;
  coverage.carved = coverage.carved || source.coverage.carved;
  coverage.reported = coverage.reported || source.coverage.reported;
}

void load_report_register(ReportRegisterState& state, std::string_view typed_reference, const Register& session,
                          const EvidenceWork& work) {
  // Avoids reading the file again while the reference stays the same. Session or work changes do
  // not show through this path; they need refresh_report_register. The comparison is
  // case-sensitive, so a change of letter case reads the same file again.
  if (state.shown && state.shown->first == trimmed(typed_reference)) return;
  refresh_report_register(state, typed_reference, session, work);
}

void refresh_report_register(ReportRegisterState& state, std::string_view typed_reference, const Register& session,
                             const EvidenceWork& work) {
  std::string key = trimmed(typed_reference);
  const std::optional<std::filesystem::path> path = make_case_register_path(key);
  // Without a path, for a blank reference or when no data folder is found, the register shown
  // consists of this session alone.
  const StoredRegister stored = path ? read_stored_register(*path) : StoredRegister{};
  Register reg = merge_current_register(key, path, stored, state, session, work);
  // The key is moved only here, after its last use in the merge.
  state.shown.emplace(std::move(key), std::move(reg));
}

// Answers nothing for a blank reference; otherwise the outcome holds either the written path and a
// summary, or the reference and the reason for failure. Only the reference is taken from
// handed_back: its sources are not used.
std::optional<RegisterWriteOutcome> write_case_register(ReportRegisterState& state, const Register& handed_back,
                                                        const Register& session, const EvidenceWork& work) {
  const std::string& case_ref = handed_back.case_ref;
  if (trimmed(case_ref).empty()) return std::nullopt;
  const std::optional<std::filesystem::path> path = make_case_register_path(case_ref);
  if (!path) return RegisterWriteOutcome{false, case_ref, "a register needs a case reference"};

  // Merged again now, so that whatever was done since the reference was typed is written too.
  const StoredRegister stored = read_stored_register(*path);
  Register reg = merge_current_register(case_ref, path, stored, state, session, work);

  // A file this program cannot read is the case's earlier history: it is kept, never replaced.
  std::string kept_note;
  if (stored.unusable) {
    std::filesystem::path kept = *path;
    // Stays in the same folder, and the time stamp in the name sets files kept at different times
    // apart.
    kept.replace_filename(path->stem().string() + ".unusable-" +
                          shared::format_utc_stamp(std::chrono::system_clock::now()) + ".json");
    std::error_code error;
    std::filesystem::rename(*path, kept, error);
    // Nothing is written when the move fails, because replacing the file would then destroy the
    // earlier history.
    if (error) {
      return RegisterWriteOutcome{false, case_ref,
                                  "keep the unusable register file " + shared::path_to_utf8(*path) + ": " + error.message()};
    }
    kept_note = " The earlier register file could not be read and was kept as " + kept.filename().string() + ".";
  }

  // A failed replace returns before opens_written is touched, so the next attempt still counts
  // these opens.
  if (auto replaced = shared::replace_file_atomically(*path, serialize_case_register(reg)); !replaced) {
    return RegisterWriteOutcome{false, case_ref, replaced.error().message};
  }
  std::map<std::string, std::uint32_t>& written = state.opens_written[*path];
  // Stores the session totals, not what was added this time, because the merge subtracts from the
  // session total: after writing at 3 opens, a session at 5 adds 2.
  for (const auto& [key, source] : session.sources) written[key] = source.times_opened;
  // The summary has to be made before reg is moved into the state on the next line.
  RegisterWriteOutcome outcome{true, shared::path_to_utf8(*path), summarize_case_register(reg) + kept_note};
  state.shown.emplace(case_ref, std::move(reg));
  return outcome;
}

}  // namespace search
