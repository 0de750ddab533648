#pragma once
// The REPORT tool: the report form, the GENERATE REPORT flow (save dialog, rendering by the chosen
// name's extension, the report and its SHA-256 sidecar written) and the outcome the shell records.
// The state holds no toolkit types; draw_report_panel is the only part that draws.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "exports/report_model.hpp"
#include "platform/file_dialogs.hpp"
#include "ui/palette.hpp"

namespace exports {

struct ReportWritten {
  std::filesystem::path path;
};
struct ReportFailed {
  std::string message;
};
using ReportOutcome = std::variant<ReportWritten, ReportFailed>;

// Lives in the App for the run; never saved.
struct ReportPanelState {
  ReportForm form;
  std::optional<ReportOutcome> last_outcome;  // none before the first save
};

// What the panel needs of the session besides its own state.
struct ReportPanelInput {
  bool can_run = false;  // evidence bytes are held and notes were enumerated
  std::optional<std::filesystem::path> evidence_path;
  platform::FileDialogs* dialogs = nullptr;
  // Checked after a name was chosen and before anything is rendered or written: the evidence must
  // still be the file that was opened. An error is the refusal's text.
  std::function<base::Status<std::string>()> check_evidence;
  // The session's snapshot, taken once a name was chosen; the panel adds the form and the time.
  std::function<ReportInputs()> assemble;
};

// The proposed name: the evidence file's name without its last extension, then "-report.html"
// ("nsf-report.html" without a usable name).
std::string default_report_name(const std::optional<std::filesystem::path>& evidence_path);

// Whether the chosen name asks for a PDF: its extension is "pdf" in any letter case.
bool is_pdf_report_name(const std::filesystem::path& path);

// The sidecar beside a report: the whole file name with ".sha256" appended.
std::filesystem::path make_sidecar_path(const std::filesystem::path& report);

// Writes the report, reads it back, hashes what was stored and writes the sidecar
// "{sha256}  {file name}\n". Both files are replaced atomically, so an earlier report at the path
// survives a failed write; neither may be the evidence file. Returns the report's path, or
// "write report: {}", "re-read report: {}" or "write sidecar: {}" with the system's error.
base::Result<std::filesystem::path> save_report_with_sidecar(const std::filesystem::path& path, std::string_view bytes,
                                                             const std::optional<std::filesystem::path>& evidence_path);

// GENERATE REPORT: asks for a name, renders and saves. Returns true when a report was attempted:
// the dialog gave a name or could not be shown (the outcome, written or failed, is then in the
// state); a cancelled dialog changes nothing.
bool generate_report(ReportPanelState& state, const ReportPanelInput& input);

// The outcome line, without its colour.
std::string report_outcome_line(const ReportOutcome& outcome);

// Draws the panel; returns true when a report was attempted this frame (see generate_report).
bool draw_report_panel(const ui::Palette& palette, ReportPanelState& state, const ReportPanelInput& input);

}  // namespace exports
