#pragma once
// The examiner's marks of one evidence, kept in "nsf-marks/<sha256>.json" of the application data folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shared {

struct MarksState {
  std::optional<std::string> evidence_sha256;
  std::optional<std::string> source_path;
  std::optional<std::string> status;  // the failure of the last save
  std::set<std::string> marked_unids;  // ordered by byte value
};

std::optional<std::filesystem::path> make_marks_path(std::string_view evidence_sha256);

// Writes the marks file; a failure is left in `state.status`, success clears it.
void save_marks(MarksState& state);

// Adds the UNIDs of the evidence's marks file; a missing or unusable file adds nothing.
void load_marks(MarksState& state);

// The marked UNIDs of a marks file text, or why it is unusable.
base::Result<std::set<std::string>> parse_marks_file(std::string_view text);

// Whether the note row at `position` of `listed_rows` is marked.
template <class Row>
bool is_listed_row_marked(std::span<const Row> rows, std::span<const std::size_t> listed_rows,
                          const MarksState& marks, std::size_t position) {
  if (position >= listed_rows.size()) return false;
  const std::size_t index = listed_rows[position];
  if (index >= rows.size() || marks.marked_unids.empty()) return false;
  return marks.marked_unids.count(rows[index].unid) != 0;
}

}  // namespace shared
