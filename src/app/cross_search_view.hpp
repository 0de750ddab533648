#pragma once
// The CROSS SEARCH tool inside the window: its panel in the central view, the export's save
// dialog, and the export's outcome handed to the central actions.

#include <filesystem>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "ui/palette.hpp"

namespace app {

// Writes the last run's exhibit to `path` and returns the outcome for the cross-search export slot.
ExportOutcome export_cross_findings(App& app, const std::filesystem::path& path);

// Asks where to write the exhibit and writes it; the outcome goes to the cross-search export slot
// (nothing for a cancelled dialog).
void export_cross_findings_to_chosen_file(App& app, CentralAction& action);

// Draws the panel and carries out its requests; Close leaves cross-search mode.
void draw_cross_search_view(App& app, const ui::Palette& palette, CentralAction& action);

}  // namespace app
