#pragma once
// The central panel: which single view occupies it in a frame, and drawing that view.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "correspondence/timeline_panel.hpp"
#include "notes/note_detail.hpp"
#include "ui/palette.hpp"

namespace app {

// In order of precedence: the first whose condition holds is shown.
enum class CentralView {
  CrossSearch,
  OpenScreen,
  Records,
  Carve,
  Yara,
  Container,
  CustodyLog,
  Attachments,
  Report,
  CommMap,
  Timeline,
  Search,
  Note,
  FileIdentification,
};

CentralView choose_central_view(const App& app);

// An export's outcome handed back by a panel: the file or folder written, or why it failed.
struct ExportWritten {
  std::filesystem::path path;
};
struct ExportFailed {
  std::string message;
};
using ExportOutcome = std::variant<ExportWritten, ExportFailed>;

// A timeline bar applied to the note list: its label and the number of notes kept.
struct TimelineFilterApplied {
  std::string label;
  std::uint64_t notes = 0;
};

// One note saved on its own: the file, its format label ("EML" or "MSG") and the streams that could
// not be written (always none for EML).
struct NoteExportWritten {
  std::filesystem::path path;
  std::string format_label;
  std::vector<std::string> failed_streams;
};
using NoteExportOutcome = std::variant<NoteExportWritten, ExportFailed>;

// What the central view asks the update to do after it. Every slot starts empty in each frame and
// is filled at most once; carry_out_central_actions consumes them in a fixed order.
struct CentralAction {
  bool open_file = false;  // the open screen's open button
  std::optional<search::Register> register_to_write;  // the report view's register, after a report request
  bool register_marks_reported = false;  // that report was written: the open evidence counts as reported
  std::optional<ExportOutcome> report;
  std::vector<std::filesystem::path> saved_attachments;  // in the order they were saved
  std::optional<TimelineFilterApplied> timeline_filter;
  std::optional<ExportOutcome> custody_csv_export;
  std::optional<ExportOutcome> records_export;
  std::optional<ExportOutcome> carve_export;
  std::optional<ExportOutcome> cross_search_export;
  std::optional<std::string> yara_scan;  // the scan's custody detail
  std::optional<ExportOutcome> findings_export;
  std::optional<ExportOutcome> timeline_csv;
  std::optional<std::filesystem::path> container_written;
  std::optional<NoteExportOutcome> note_export;
};

// Carries out the actions in their fixed order: each becomes its custody entry (with the current
// UTC time), the files it wrote join the session's artifacts, and a few set a notice.
void carry_out_central_actions(App& app, CentralAction action);

// This run's work on the open evidence, as the case register records it.
search::EvidenceWork current_evidence_work(const App& app);

// The REPORT entry's detail: the report and its sidecar, named by the report's form.
std::string report_entry_detail(const std::filesystem::path& report);

// After the selected note changed: the raw items forget everything of the previous note's items
// (their selection, inspector, save line and filter); the mode stays on when it was on.
void reset_raw_item_view(App& app);

// Opens note `index` of the note list from a tool's panel: the documents-only filter is switched off
// when it would hide the note, the filter text cleared, the note selected and the tool's view closed.
void open_note_from_tool(App& app, std::size_t index, Tool tool);

// Restricts the note list to a timeline bar's notes (sorted, without repeats, inside the note list)
// and leaves the timeline; returns what the custody entry and the notice name.
TimelineFilterApplied apply_timeline_bar(App& app, const correspondence::TimelineBar& bar);

// The selected note as the detail view shows it: built once per selection of a note of the loaded
// evidence, or the failure to open the database over the evidence bytes. None when no note of the
// note list is selected or no evidence is loaded.
const std::variant<notes::NoteDetail, std::string>* selected_note_view(App& app);

// What the container panel is given besides the session's artifacts: the session, the evidence,
// its existing custody segments and the run's signing key.
custody::ContainerPanelInput container_panel_input(const App& app);

CentralAction draw_central_view(App& app, const ui::Palette& palette);

}  // namespace app
