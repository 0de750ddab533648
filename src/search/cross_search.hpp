#pragma once
// The search of several databases in one pass: what its worker is given, what it reports, and the
// cross-search panel's state that the frame's intake fills from those reports.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/query.hpp"
#include "search/search.hpp"
#include "shared/worker_job.hpp"

namespace search {

// One database the walk reached; searched exactly when `note` is absent.
struct CrossCoverageRow {
  std::string name;    // the file name, or "(unnamed)"
  std::string sha256;  // empty when the file could not be read
  std::optional<std::string> note;  // why it was not searched
  std::uint64_t notes = 0;  // notes the enumeration gave; for a cancelled walk, those walked
  std::uint64_t hits = 0;  // hits of this database that were kept
  std::filesystem::path path;  // as it was listed
  bool operator==(const CrossCoverageRow&) const = default;
};

struct CrossSearchProgress {
  std::string name;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
};
struct CrossSearchHits {
  std::vector<SearchHit> hits;  // note_index holds the database's position in the list
};
struct CrossDatabaseDone {
  CrossCoverageRow row;
};
struct CrossSearchFinished {
  std::uint64_t searched = 0;
  std::uint64_t not_searched = 0;
  std::uint64_t hits = 0;
  bool result_cap_reached = false;
};
// Progress before each database, Hits and DatabaseDone per database, one Finished last (final).
using CrossSearchEvent = std::variant<CrossSearchProgress, CrossSearchHits, CrossDatabaseDone, CrossSearchFinished>;

// What the cross-search worker is given; it owns all of it.
struct CrossSearchJob {
  CompiledQuery query;
  shared::Sender<CrossSearchEvent> sender;
  std::vector<std::filesystem::path> databases;
  shared::CancelFlag cancel;
  bool fields = true;
  bool body = true;
  bool attachment_names = true;
  bool documents_only = false;
};

// The cross-search panel's state; it lives as long as the program and no open changes it.
struct CrossSearchPanelState {
  bool open = false;
  std::vector<std::filesystem::path> databases;
  std::string query;
  QueryMode mode = QueryMode::Phrase;
  bool all_terms = false;
  bool ignore_case = true;
  bool fields = true;
  bool body = true;
  bool attachment_names = true;
  bool documents_only = false;
  std::optional<shared::WorkerJob<CrossSearchEvent>> job;
  std::string job_query;  // the query the current or last run started with
  std::vector<CrossCoverageRow> rows;
  std::vector<SearchHit> hits;
  std::optional<CrossSearchProgress> progress;
  std::optional<std::string> status;
  std::optional<std::string> error;
  bool result_cap_reached = false;
  std::optional<FindingsExportOutcome> export_status;
};

// Applies one worker message; true for Finished.
bool apply_cross_search_event(CrossSearchPanelState& state, CrossSearchEvent&& event);

// ---------------------------------------------------------------------------------------------
// The worker.

// Hits kept over the whole run; the one after the last kept only raises the cap flag.
inline constexpr std::uint64_t cross_result_cap = 20000;
// A batch of hits goes out as soon as this many are pending after a note.
inline constexpr std::size_t cross_batch_at = 256;
inline constexpr std::string_view unnamed_database = "(unnamed)";

// The last component of the path when there is one and it is valid UTF-8, else "(unnamed)".
std::string database_display_name(const std::filesystem::path& path);

// The run's hit accounting: the cap over every database, and the hits waiting to be sent.
struct CrossHitTally {
  std::uint64_t seen = 0;
  bool cap_reached = false;
  std::vector<SearchHit> pending;
};

// Passes one hit of a searched note on: below the cap it joins the pending batch and counts in the
// database's row; from the cap on it only raises the flag.
void record_cross_hit(CrossHitTally& tally, CrossCoverageRow& row, SearchHit hit);

// The thread body: reads, hashes, opens, enumerates and searches each database in list order, one
// at a time, through the same per-note walk as the search of the open database, and reports on
// job.sender. A database whose walk the cancel flag stopped before its last note is reported as not
// searched ("cancelled after k of n notes"). Returns at once when the receiver is gone.
void run_cross_search_worker(CrossSearchJob job);

// ---------------------------------------------------------------------------------------------
// The panel's model.

bool cross_search_running(const CrossSearchPanelState& state);

// The database files directly inside the folder: regular files (never a symbolic link, whatever it
// points at) whose extension is nsf, ntf, nsg or box in any letter case, sorted by path. Entries that
// cannot be read are skipped; a folder that cannot be read yields nothing.
std::vector<std::filesystem::path> list_database_files_in_folder(const std::filesystem::path& folder);

// Appends each path not yet listed (paths compare component by component).
void add_database_paths(CrossSearchPanelState& state, const std::vector<std::filesystem::path>& paths);
// ADD FOLDER: the folder's database files, or the error "no NSF databases in {}".
void add_database_folder(CrossSearchPanelState& state, const std::filesystem::path& folder);
// CLEAR: empties the list, rows and hits and removes the status. Refused while a run goes on, whose
// messages would otherwise be shown under the names of rows that are gone.
void clear_cross_databases(CrossSearchPanelState& state);

// SEARCH ALL: ignored for a blank query, an empty list or while a run goes on; a compile error goes
// to `error`; otherwise the results are emptied and a new worker starts over a copy of the list.
void start_cross_search(CrossSearchPanelState& state);

// A coverage row as the panel lists it: the name in 28 places (cut in the middle when longer, so
// that names of one folder that differ towards their end stay apart), then
// the notes, hits and the first 16 digits of the hash, or "NOT SEARCHED - " and the note.
std::string coverage_line(const CrossCoverageRow& row);

// Rows without a note, and rows with one.
std::uint64_t count_searched_rows(const CrossSearchPanelState& state);
std::uint64_t count_unsearched_rows(const CrossSearchPanelState& state);

// "nsf-cross-findings-{stamp}.csv".
std::string cross_findings_file_name(std::string_view stamp);

// The exhibit: comment lines, the coverage table, then the findings table, each line ending in LF.
std::string build_cross_findings_csv(const CrossSearchPanelState& state);

// Writes the exhibit to `path` (through a temporary file and a rename) and sets export_status. A
// listed or searched database, and the open evidence file, are refused as targets.
FindingsExportOutcome export_cross_findings(CrossSearchPanelState& state, const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& evidence = std::nullopt);

}  // namespace search
