#pragma once
// The RECORDS tool: the records the RRV table points at that are not notes, listed with their hash
// and sniffed kind, one examined statically, and all saved as raw bytes with a SHA-256 manifest.
// Nothing in a record is parsed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carving/carve.hpp"
#include "platform/file_dialogs.hpp"
#include "shared/findings.hpp"
#include "ui/palette.hpp"

namespace carving {

// One non-note record as found at the open.
struct RecordRow {
  std::string sha256;  // of the record's bytes; empty when not computed
  bool plausible = false;
  std::uint32_t stated_length = 0;
  std::uint64_t file_offset = 0;
  std::optional<std::string> sniffed_kind;
  std::uint32_t rrv_id = 0;
  std::uint16_t signature = 0;
};

struct RecordsViewState {
  std::optional<std::size_t> selected;
  std::optional<ExportOutcome> save_status;
  std::optional<float> pending_scroll;
  // The selected record's static analysis, made once per selection.
  std::optional<std::pair<std::size_t, std::vector<shared::Finding>>> analysis;
};

// What the view reads of the session.
struct RecordsInputs {
  std::span<const RecordRow> rows;
  std::uint64_t unlocated = 0;   // targets in summary-bucket slots: no file position
  std::uint64_t unexamined = 0;  // withheld slots beyond the enumeration's record
  std::span<const std::uint8_t> evidence;
  bool evidence_loaded = false;
  std::string source_path;
  std::string evidence_sha256;
  std::optional<std::filesystem::path> evidence_path;
  platform::FileDialogs* dialogs = nullptr;
};

// The static analysis of one record, in list order.
std::vector<shared::Finding> analyze_record(const RecordRow& row, std::span<const std::uint8_t> evidence);

// Writes every record with a usable length into `folder` and the manifest "records.sha256.csv".
ExportOutcome write_all_records(const RecordsInputs& in, const std::filesystem::path& folder);
// SAVE ALL RECORDS: asks for the folder (dismissed: none), writes, and sets the status.
std::optional<ExportOutcome> save_all_records(RecordsViewState& state, const RecordsInputs& in,
                                              std::chrono::system_clock::time_point now);

// The status line of a finished save.
std::string records_status_text(const ExportOutcome& outcome);

std::optional<ExportOutcome> draw_non_note_records_panel(const ui::Palette& palette, RecordsViewState& state, bool& open,
                                                         const RecordsInputs& in);

}  // namespace carving
