#pragma once
// Hosting the two support dialogs in the frame: the unsupported-file dialog of a file that failed
// identification and the support dialog opened by SUPPORT. Each step polls its report's result,
// draws the modal window around the dialog body and carries out what the body asked for: close,
// send the report on a background thread, or save a file (the 1 MiB header sample, or the
// diagnostic extract with its custody entry).

#include <string>

#include "app/app.hpp"
#include "support/support_report.hpp"
#include "ui/palette.hpp"

namespace app {

// Steps 9 and 10 of the frame; each does nothing while its state is absent.
void host_unsupported_file_dialog(App& app, const ui::Palette& palette);
void host_support_dialog(App& app, const ui::Palette& palette);

// What the dialogs' actions do, without the window.
void send_support_report(App& app);
void submit_unsupported_file_report(App& app);
// The save dialog, then the extract written where it points, with its custody entry. Without
// evidence bytes: the outcome "no database is loaded" and SUPPORT_EXTRACT_FAILED, no dialog.
void save_diagnostic_extract(App& app);
void save_unsupported_file_sample(App& app);

// The extract of the open evidence as the dialog writes it, over the state's report and census.
std::string render_extract_for(const App& app, const SupportDialogState& state);

}  // namespace app
