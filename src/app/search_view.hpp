#pragma once
// The FIND IN NSF tool inside the window: its panel drawn in the central view, and what the
// panel's requests do with the open database, the dialogs and the note list.

#include <filesystem>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "search/search.hpp"
#include "ui/palette.hpp"

namespace app {

// The open database as the search sees it: shared lists, record spans, the evidence's path and hash.
search::SearchData search_data(const App& app);

// Starts a search with the panel's settings over the open database.
void start_app_search(App& app);

// Asks for a keyword list file and loads it into the query box; a cancelled dialog does nothing.
void load_terms_from_chosen_file(App& app);

// Asks where to write the listed findings and writes them; the outcome goes to the findings-export
// slot (nothing for a cancelled dialog).
void export_findings_to_chosen_file(App& app, CentralAction& action);

// Writes the listed findings to `path` and returns the outcome for the findings-export slot.
ExportOutcome export_findings(App& app, const std::filesystem::path& path);

// Draws the panel and carries out its requests.
void draw_search_view(App& app, const ui::Palette& palette, CentralAction& action);

}  // namespace app
