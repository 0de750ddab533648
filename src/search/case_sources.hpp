#pragma once
// Case registers: per case reference, every evidence database opened under it and what was done
// to it, kept as one pretty-printed JSON file per case in the per-user application data folder.
// This module holds the records, their file form, the file's path, the sentences reports use, and
// the three steps that keep a register current: recording an open in the session, loading a case's
// register for the report view, and writing it when a report is made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace search {

// What was done to a source. A flag, once set in a stored register, stays set.
struct Coverage {
  bool enumerated = false;
  bool searched = false;
  bool attachments_scanned = false;
  bool carved = false;
  bool reported = false;

  bool operator==(const Coverage&) const = default;
};

// One evidence database.
struct Source {
  std::string sha256;
  std::vector<std::string> paths;  // in the order first seen, no text twice
  std::uint64_t size_bytes = 0;
  std::string first_seen_utc;  // RFC 3339, "+00:00": byte order is time order
  std::string last_seen_utc;
  std::uint32_t times_opened = 0;  // saturates at 4,294,967,295
  std::optional<std::uint64_t> notes;
  std::optional<std::uint64_t> withheld;
  Coverage coverage;

  bool operator==(const Source&) const = default;
};

struct Register {
  std::uint32_t format_version = 1;
  std::string case_ref;
  std::map<std::string, Source> sources;  // keyed by the lower-case SHA-256, ascending

  bool operator==(const Register&) const = default;
};

// The file form: strict reading (a repeated key at any depth, a missing required key, a wrong type
// or a number out of range make the whole text unusable; each record may also be an array of its
// values in key order; format_version must be 1) and the two-blank pretty writer.
base::Result<Register> parse_case_register(std::string_view text);
std::string serialize_case_register(const Register& reg);

// The register file of a case reference: <app data>/Tarnwick/nsf-cases/<32 hex digits>.json, the
// digits the start of SHA-256 over the trimmed reference with A-Z lowered. None for a blank
// reference or when no application data folder can be found.
std::optional<std::filesystem::path> make_case_register_path(std::string_view case_ref);

// The sentence reports and the CASE_REGISTER entry use.
std::string summarize_case_register(const Register& reg);
// All sources, oldest first seen first; equal times keep key order.
std::vector<const Source*> list_sources_by_first_seen(const Register& reg);
// The short name a report lists a source under.
std::string make_source_display_name(const Source& source);
// What was done, in words ("opened, nothing examined" when nothing was).
std::string describe_coverage(const Coverage& coverage);

// What an open knew of its file when it recorded it.
struct OpenedSource {
  std::string_view sha256_lower;
  std::string_view path_text;
  std::uint64_t size_bytes = 0;
  std::string_view now_utc;  // RFC 3339, offset +00:00
  // Notes and withheld slots, when the database was enumerated.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> enumerated;
};

// Records an open in the session's register: inserted on the first open, then paths, size,
// last-seen time, open count (saturating) and, after an enumeration, the counts and coverage.
void register_open_in_session(Register& session, const OpenedSource& opened);

// Merges one source into a register: new sources are copied; known ones gain new paths, the
// earlier first and later last time, the summed open count (saturating), newer note counts and
// every coverage flag either side holds. The hash and size stay.
void merge_source(Register& base, const Source& source);

// This run's work on the evidence that is open now (empty hash: none is open).
struct EvidenceWork {
  std::string evidence_sha256;
  bool searched = false;
  bool attachments_scanned = false;
  bool carved = false;
  bool reported = false;  // a report of it was written (the register is also written after a failed one)
};

// The register the report view shows, and, per register file, how many of this run's opens of each
// source that file already holds, so that loading the same file again never counts an open twice.
struct ReportRegisterState {
  std::optional<std::pair<std::string, Register>> shown;  // the trimmed reference and its register
  std::map<std::filesystem::path, std::map<std::string, std::uint32_t>> opens_written;
};

// Runs each frame while the report view is open: when the trimmed reference differs from the shown
// register's key, reads that case's register (a missing or unusable file gives a fresh one) and
// merges this run's sources into it, with the open evidence's work.
void load_report_register(ReportRegisterState& state, std::string_view typed_reference, const Register& session,
                          const EvidenceWork& work);

// Reads the register of the typed reference afresh and makes it the shown register, merged exactly
// as write_case_register would write it now. A report takes its case sources from it, so that the
// report, the register file written beside it and the custody entry list the same sources.
void refresh_report_register(ReportRegisterState& state, std::string_view typed_reference, const Register& session,
                             const EvidenceWork& work);

// What writing a register did, for the custody log: CASE_REGISTER with the file and the sentence,
// or CASE_REGISTER_FAILED with the reference and the error.
struct RegisterWriteOutcome {
  bool written = false;
  std::string target;
  std::string detail;
};

// Writes the register of the reference `handed_back` carries, when a report is made. The register
// is merged afresh from the file and this run's state just before writing (so work done since the
// reference was typed is kept), the open evidence is marked reported when a report of it was
// written (never for a report that failed), and the file is replaced
// through a temporary file. A file that exists but cannot be used is kept beside the new one under
// a dated name. Nothing is done (no outcome) for a blank reference.
std::optional<RegisterWriteOutcome> write_case_register(ReportRegisterState& state, const Register& handed_back,
                                                        const Register& session, const EvidenceWork& work);

}  // namespace search
