#pragma once
// CROSS SEARCH: the panel that lists the databases to search, runs one query over all of them and
// shows each database's coverage and the hits. Drawing only; the model is in cross_search.

#include "platform/file_dialogs.hpp"
#include "search/cross_search.hpp"
#include "ui/palette.hpp"

namespace search {

// Height of one hit row before the layout's item spacing, and the most the hit list takes.
inline constexpr float cross_hit_row_height = 34;
inline constexpr float cross_hit_list_max_height = 260;

struct CrossPanelRequests {
  bool export_findings = false;  // EXPORT FINDINGS CSV was clicked
};

// The row of database buttons: ADD FOLDER and ADD FILE ask `dialogs` (nothing without them), CLEAR
// empties the list while no run goes on; then the count of listed databases.
void add_cross_databases(CrossSearchPanelState& state, const ui::Palette& palette, platform::FileDialogs* dialogs);

// Draws the panel and starts a run when asked; the export is the caller's.
CrossPanelRequests draw_cross_search_panel(CrossSearchPanelState& state, const ui::Palette& palette,
                                           platform::FileDialogs* dialogs);

}  // namespace search
