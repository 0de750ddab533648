#pragma once
// The search of several databases in one pass: what its worker is given, what it reports, and the
// cross-search panel's state that the frame's intake fills from those reports.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
  std::uint64_t notes = 0;
  std::uint64_t hits = 0;  // hits of this database that were kept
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

}  // namespace search
