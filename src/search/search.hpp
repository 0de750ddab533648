#pragma once
// FIND IN NSF: the search of the open database on a worker thread, what it reports, and the model
// of the search panel (start, results, history, keyword lists, export). The panel's drawing is in
// search_panel; everything here is free of the toolkit.
//
// Also the text of members of ZIP attachments (office documents included) for the
// archive-contents surface, with every step bounded and everything left unread counted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "search/query.hpp"
#include "shared/worker_job.hpp"

namespace search {

// What the search could and could not read inside ZIP attachments, summed over every archive.
struct ArchiveCoverage {
  std::uint64_t archives_opened = 0;
  std::uint64_t archives_unopened = 0;      // looked like ZIP but did not open
  std::uint64_t members_present = 0;        // central directory entries, less directories examined
  std::uint64_t members_searched = 0;       // members whose text was returned
  std::uint64_t members_truncated = 0;      // of those, read only in part
  std::uint64_t members_encrypted = 0;
  std::uint64_t members_oversized = 0;      // too large, or left when the read budget ran out
  std::uint64_t members_not_text = 0;
  std::uint64_t members_unreadable = 0;
  std::uint64_t archives_over_member_cap = 0;
  std::uint64_t archives_over_budget = 0;
  bool operator==(const ArchiveCoverage&) const = default;
};

struct ArchiveMemberText {
  std::string path;        // the member's name in the archive
  std::string text;        // UTF-8, markup stripped for HTML and XML members
  bool truncated = false;  // the member is longer than what was read
  bool operator==(const ArchiveMemberText&) const = default;
};

// Limits of one archive.
inline constexpr std::size_t max_archive_entries = 2000;
inline constexpr std::uint64_t max_member_stated_size = 64ull << 20;
inline constexpr std::uint64_t max_member_read = 1ull << 20;
inline constexpr std::uint64_t archive_read_budget = 64ull << 20;

// The text members of an attachment that is a ZIP archive ("PK" followed by 3, 5 or 7), in member
// order, adding to `coverage`. Anything else yields nothing and counts nothing. Never fails: each
// problem is counted.
std::vector<ArchiveMemberText> read_archive_member_texts(std::span<const std::byte> attachment,
                                                         ArchiveCoverage& coverage);


// ---------------------------------------------------------------------------------------------
// The search worker and its messages.

// Where a finding was made.
enum class Surface : std::uint8_t {
  Fields = 0,           // the display text of each item value
  Body = 1,             // the rendered body text
  AttachmentNames = 2,  // each attachment's file name
  ArchiveContents = 3,  // text members of ZIP attachments
  NonNoteRecords = 4,   // printable text of records the RRV table points at that are not notes
  CarvedCandidates = 5, // printable text of carved note candidates
};
inline constexpr std::size_t surface_count = 6;

// "fields", "body", "attachment-names", "archive-contents", "non-note-records", "carved-candidates".
std::string_view surface_export_name(Surface surface);
// "FIELD", "BODY", "ATTACH", "IN-ZIP", "RECORD", "CARVED".
std::string_view surface_row_tag(Surface surface);
// Surfaces 0 to 3 belong to a note; records and carved candidates do not.
bool surface_has_note(Surface surface);

// The note index of a finding that belongs to no note.
inline constexpr std::uint64_t no_note_index = ~std::uint64_t{0};
// Findings kept per search; later ones only raise the cap flag.
inline constexpr std::uint64_t search_result_cap = 20000;

struct SearchHit {
  std::string where;  // item name, "$Body", attachment name, "name -> member", "record at 0x…"
  std::string term;   // the query's term as compiled; the pattern for a regular expression
  Snippet snippet;
  std::uint64_t note_index = no_note_index;  // position in the note list (a database's in a cross search)
  std::uint32_t rrv = 0;
  std::uint16_t note_class = 0;
  Surface surface = Surface::Fields;
  bool times = false;  // the text searched is a time field's value: stored times only
  bool operator==(const SearchHit&) const = default;
};

// A stretch of the file searched as printable text: a non-note record or a carved candidate.
struct RecordSpan {
  std::uint64_t file_offset = 0;
  std::uint32_t rrv = 0;
  std::uint32_t length = 0;
  bool operator==(const RecordSpan&) const = default;
};

struct SearchSummary {
  std::vector<std::uint64_t> term_hit_counts;  // one per term, in term order
  std::uint64_t notes_scanned = 0;
  std::uint64_t hits_kept = 0;
  ArchiveCoverage coverage;
  bool result_cap_reached = false;
  bool walk_complete = true;  // false when the walk was cancelled before its last note
  bool operator==(const SearchSummary&) const = default;
};

struct SearchProgress {
  std::uint64_t notes_done = 0;
  std::uint64_t notes_total = 0;
};
struct SearchHits {
  std::vector<SearchHit> hits;
};
struct SearchFailed {
  std::string text;
};
struct SearchFinished {
  SearchSummary summary;
};
// Any number of Progress and Hits, then one Finished; or Failed alone. Failed and Finished are final.
using SearchEvent = std::variant<SearchProgress, SearchHits, SearchFailed, SearchFinished>;

using SharedBytes = std::shared_ptr<const platform::FileBytes>;
template <class T>
using SharedItems = std::shared_ptr<const std::vector<T>>;

// Which texts a search looks at; the first three are the note surfaces.
struct SurfaceSwitches {
  bool fields = true;
  bool body = true;
  bool attachment_names = true;
  bool archives = true;
  bool records = true;
  bool carved = true;
  bool any_note_surface() const { return fields || body || attachment_names; }
};

// What a search worker is given; it owns the job until it ends.
struct SearchJob {
  CompiledQuery query;
  shared::Sender<SearchEvent> results;
  shared::CancelFlag cancel;
  SharedBytes evidence;
  SharedItems<nsf::NoteHeader> notes;
  SharedItems<std::uint8_t> value_kinds;    // ValueKind byte per item-name id
  SharedItems<std::string> item_names;      // name per item-name id
  SharedItems<RecordSpan> record_spans;     // plausible non-note records
  SharedItems<RecordSpan> candidate_spans;  // carved note candidates
  SurfaceSwitches surfaces;
  bool documents_only = false;
};

// The thread body: walks the notes, then the records and candidates, and reports on job.results.
// Never blocks on the channel; every ending sends its final message unless the receiver is gone.
void run_search_worker(SearchJob job);

// A raw record as text: bytes 0x20 to 0x7E kept, every other byte one blank unless the last
// character written is already a blank.
std::string printable_text(std::span<const std::uint8_t> bytes);

// The findings of one note while it is searched: which terms it holds so far and its pending hits.
struct NoteFindings {
  std::vector<bool> found;  // one per term
  std::vector<SearchHit> hits;
  std::uint64_t note_index = 0;
  std::uint32_t rrv = 0;
  std::uint16_t note_class = 0;
};

// Turns one searched text into at most one finding: its first match. With all_terms set, every
// term the text holds is marked first. A regular expression's stored match is cut like a snippet
// side, so `.+` cannot keep a whole member as each of thousands of findings. `times` marks a text
// that is a time field's value.
void record_hit(const CompiledQuery& query, NoteFindings& note, Surface surface, std::string_view where,
                std::string_view text, bool times = false);

// What the per-note walk needs beside the note: the query, the item-name table and value kinds.
struct NoteSearchContext {
  const CompiledQuery& query;
  std::span<const std::string> item_names;
  std::span<const std::uint8_t> value_kinds;
  SurfaceSwitches surfaces;  // only the four note surfaces are read
};

// Searches one note's fields, body, attachment names and archive members in that order and returns
// its findings after the all-terms rule (empty when a term is missing). `note_index` is what each
// finding carries: the note's position, or in a cross search the database's position.
std::vector<SearchHit> search_note(const nsf::Database& db, const nsf::NoteHeader& note, std::uint64_t note_index,
                                   const NoteSearchContext& context, ArchiveCoverage& coverage);

// ---------------------------------------------------------------------------------------------
// The search panel's model.

// Queries started since the database was opened, newest first, at most 20, no two equal.
using QueryHistory = std::vector<std::string>;
inline constexpr std::size_t query_history_limit = 20;

// Adds a started query (trimmed of white space) at the front; blank text changes nothing.
void record_query(QueryHistory& history, std::string_view query);
// The drop-down line of an entry: its first line (48 characters at most) and the count of further
// terms, or the text itself, cut with "...".
std::string history_label(std::string_view entry);

// The outcome of the last findings export: the written path, or the error text.
struct FindingsExportOutcome {
  bool written = false;
  std::string text;
  bool operator==(const FindingsExportOutcome&) const = default;
};

enum class SortColumn : std::uint8_t { Found = 0, Note = 1, Surface = 2, Field = 3, Term = 4 };

struct TermCount {
  std::string term;
  std::uint64_t count = 0;
  bool operator==(const TermCount&) const = default;
};

// Everything the search panel knows; one per App, back to these defaults at every open.
struct SearchPanelState {
  std::optional<std::size_t> selection;  // position in `listed`
  std::optional<FindingsExportOutcome> export_status;
  std::optional<shared::WorkerJob<SearchEvent>> job;  // present while a search runs
  std::string job_query;                              // the query text the running search started with
  std::string query_text;
  std::vector<SearchHit> hits;
  std::vector<TermCount> term_counts;
  std::string filter_text;
  std::vector<std::size_t> listed;  // indexes into `hits`, filtered and sorted
  QueryHistory history;
  std::string paste_text;
  std::optional<std::string> last_query;  // the query of the last finished search, as started
  std::optional<std::string> list_status;
  std::optional<std::string> error;
  std::optional<std::string> paste_message;
  std::optional<float> scroll_request;
  std::uint64_t notes_scanned = 0;
  std::uint64_t notes_total = 0;
  ArchiveCoverage archive_coverage;
  bool all_terms = false;
  bool ignore_case = true;
  SurfaceSwitches surfaces;
  bool documents_only = false;
  QueryMode mode = QueryMode::Phrase;
  bool open = false;
  bool result_cap_reached = false;
  bool walk_complete = false;  // the last finished search walked every note (not cancelled)
  bool sort_ascending = false;
  bool listed_stale = false;
  bool paste_window_open = false;
  SortColumn sort_column = SortColumn::Found;
};

// The open database as the search sees it: shared read-only lists and the export's facts.
struct SearchData {
  SharedBytes evidence;  // none without a database
  SharedItems<nsf::NoteHeader> notes;
  SharedItems<std::uint8_t> value_kinds;
  SharedItems<std::string> item_names;
  SharedItems<RecordSpan> record_spans;
  SharedItems<RecordSpan> candidate_spans;  // the carve panel's candidates; empty until it has run
  std::string source_path;                  // display form; empty when none
  std::string source_sha256;
  std::optional<std::filesystem::path> evidence_path;  // never written by an export
};

bool search_running(const SearchPanelState& state);

// Empties hits, listed and term counts, clears the cap, counts, export outcome, last query and
// error, and marks the list for rebuilding. Query, filter, sort, surfaces and history stay.
void reset_search_results(SearchPanelState& state);

// The panel's start: ignored for a blank query, with no note surface on, or while a search runs;
// "No file loaded." without a database; a compile error after a reset; otherwise a new worker.
void start_search(SearchPanelState& state, const SearchData& data);

// Applies one worker message; true for the final one (Finished or Failed).
bool apply_search_event(SearchPanelState& state, SearchEvent&& event);

// The custody detail of a finished search: "{} hits over {} notes scanned", the cap note, and for
// a cancelled walk ", cancelled after {} of {} notes".
std::string search_custody_detail(const SearchPanelState& state);

// The hit indexes whose where text, term or joined snippet holds the filter (ASCII case-folded).
std::vector<std::size_t> filter_search_hits(std::span<const SearchHit> hits, std::string_view filter);
// Whether hit a goes before hit b in the column's order (equal keys: the earlier found first).
bool compare_search_hits(SortColumn column, std::span<const SearchHit> hits, std::size_t a, std::size_t b);
// Rebuilds `listed` when stale and there are hits.
void refresh_listed(SearchPanelState& state);

// Adds the paste box's terms to the query box, counting those already present (ASCII case-folded).
void merge_pasted_terms(SearchPanelState& state);

// Largest keyword list file read.
inline constexpr std::size_t keyword_file_cap = 16u << 20;
// Replaces the query box with the file's terms, one per line; failures go to `error` as
// "read terms file: {}" and leave the box untouched.
void load_keyword_file(SearchPanelState& state, const std::filesystem::path& path);

// The sentence on what the search could not read inside archives.
std::string describe_archive_coverage(const ArchiveCoverage& coverage);

// The tool line of every findings exhibit.
inline constexpr std::string_view findings_tool = "tarnwick-rid-azorad 1.2.89";
// A comment line's value kept on one line: each line feed and carriage return written as a backslash
// followed by "n" or "r" (a line break in a keyword list or a path would otherwise open a quoted
// field over lines that do not start with "#"), then through escape_csv_field.
std::string comment_value(std::string_view text);

enum class FindingsFormat { Csv, JsonLines };
// CSV for a name without extension or ending in "csv" in any case; JSON Lines otherwise.
FindingsFormat findings_format_for(const std::filesystem::path& path);

// The export's facts taken from the panel and the open database.
struct FindingsExportContext {
  std::string source;
  std::string source_sha256;
  bool carved_candidates_present = false;
};
std::string build_findings_csv(const SearchPanelState& state, const FindingsExportContext& context);
std::string build_findings_jsonl(const SearchPanelState& state, const FindingsExportContext& context);

// Writes the listed findings to `path` (through a temporary file and a rename) and sets
// `export_status`. The evidence file is refused as a target.
FindingsExportOutcome export_listed_findings(SearchPanelState& state, const SearchData& data,
                                             const std::filesystem::path& path);

}  // namespace search
