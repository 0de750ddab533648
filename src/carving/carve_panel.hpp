#pragma once
// The CARVE tool: starts, watches, cancels and resumes a carve scan, shows its statistics, lists and
// inspects the candidates and exports them.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carving/carve.hpp"
#include "carving/carve_export.hpp"
#include "nsf/database.hpp"
#include "platform/evidence_file.hpp"
#include "platform/file_dialogs.hpp"
#include "shared/display_time.hpp"
#include "ui/palette.hpp"

namespace carving {

// What the panel reads of the session.
struct CarvePanelInputs {
  std::shared_ptr<const platform::FileBytes> evidence;  // none before a file is loaded
  std::string evidence_sha256;
  std::optional<std::filesystem::path> evidence_path;
  std::shared_ptr<const std::vector<nsf::NoteHeader>> notes;
  std::span<const std::string> item_names;
  std::span<const std::uint8_t> item_kinds;
  std::optional<nsf::Ods> ods;  // of the file header, when it was read
  platform::FileDialogs* dialogs = nullptr;
  shared::DisplayZone zone;  // the zone the candidates' times are shown in
};

// The offset of a candidate's item table: the full note header of the file's layout.
std::uint32_t candidate_table_offset(const std::optional<nsf::Ods>& ods);

// The stored-position refusal shown in the status line.
inline constexpr std::string_view kResumeRefused =
    "The stored position could not be used - it was written by a different build or no longer describes this "
    "file. Press SCAN to run the whole file.";

// Starting a run, as the buttons do (the view calls these; tests and the test tool too).
// RESUME: false (and the refusal in the status) when the stored position cannot be used.
bool start_carve_resume(CarveState& state, const CarvePanelInputs& in);
void start_carve_scan(CarveState& state, const CarvePanelInputs& in);
// The job the buttons start, for callers that run the worker themselves; none when refused.
std::optional<CarveJob> prepare_carve_job(CarveState& state, const CarvePanelInputs& in, bool resume);
// The first idle frame's checkpoint lookup.
void look_up_checkpoint(CarveState& state, const CarvePanelInputs& in);

// The scroll offset that shows `row` whole in a view of `view_height` at `scroll` with rows `pitch`
// apart; none when it is already in view.
std::optional<float> scroll_to_show(std::size_t row, float pitch, float scroll, float view_height);

// Draws the panel; returns an export's outcome in the frame it was attempted.
std::optional<ExportOutcome> draw_carve_panel(const ui::Palette& palette, CarveState& state, bool& open,
                                              const CarvePanelInputs& in);

}  // namespace carving
