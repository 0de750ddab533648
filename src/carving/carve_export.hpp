#pragma once
// The three exports of a carve run's candidates: a folder of raw candidate records with a SHA-256
// manifest, JSON Lines with the field values each candidate's own item table yields, and a CSV
// exhibit with the run's statistics. Every file says it holds candidates, not verified notes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carving/carve.hpp"
#include "nsf/item.hpp"
#include "platform/file_dialogs.hpp"

namespace carving {

// What every export reads.
struct CarveExportInputs {
  std::span<const CarvedRow> rows;
  const CarveRunStats& stats;
  std::string_view evidence_sha256;
  std::string source_path;
  std::span<const std::uint8_t> evidence;  // empty when no bytes are loaded
  bool evidence_loaded = false;
  std::span<const std::string> item_names;
  std::span<const std::uint8_t> item_kinds;
  // The evidence file: a target that is this file is refused.
  std::optional<std::filesystem::path> evidence_path;
  // Where a candidate's item table starts: the full note header of the file's layout.
  std::uint32_t item_table_offset = 100;
};

// A candidate's field lines as the panel and the JSON Lines file show them: name and value text for
// each item of its own item table whose value reads as text, in table order. `recovered` counts the
// items with a value, including those whose text is empty.
struct RecoveredFields {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t recovered = 0;
};
// None when the candidate's bytes run past the end of the evidence.
std::optional<RecoveredFields> recover_candidate_fields(const CarvedRow& row, std::span<const std::uint8_t> evidence,
                                                        std::span<const std::string> item_names,
                                                        std::span<const std::uint8_t> item_kinds,
                                                        std::uint32_t item_table_offset);

// The texts written, for the writers below and for tests.
std::string carve_csv_text(const CarveExportInputs& in);
std::string carve_jsonl_text(const CarveExportInputs& in);

// Writes the folder of records and its manifest; the outcome's path is the manifest's.
ExportOutcome write_candidate_records(const CarveExportInputs& in, const std::filesystem::path& folder);

// Each asks for its destination (dismissed: none), writes and reports. `now` gives the name stamp.
std::optional<ExportOutcome> export_candidate_records(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                      std::chrono::system_clock::time_point now);
std::optional<ExportOutcome> export_candidates_jsonl(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                     std::chrono::system_clock::time_point now);
std::optional<ExportOutcome> export_candidates_csv(const CarveExportInputs& in, platform::FileDialogs& dialogs,
                                                   std::chrono::system_clock::time_point now);

// Shared by the exports of this subsystem: whether a chosen target is the evidence file itself.
bool is_evidence_file(const std::optional<std::filesystem::path>& evidence, const std::filesystem::path& target);
// Writes bytes to a path in one write, replacing a file there; the error is the system's text.
base::Status<std::string> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace carving
