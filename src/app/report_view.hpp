#pragma once
// The REPORT tool inside the window: the session's snapshot the report is made from, the case
// register of the typed reference, and the panel's outcome handed to the central actions.

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "exports/report_panel.hpp"
#include "ui/palette.hpp"

namespace app {

// The item names whose values lay past the end of their note's record, with the number of such
// values, most first (ties by name in byte order). An id beyond the name table, or with an empty
// name, is named "0x" and its four hex digits.
std::vector<exports::FieldNotRead> unread_field_rows(const AbsentItemSummary& absent,
                                                     const std::vector<std::string>& item_names);

// Reads the case register of the form's trimmed case reference when the reference changed; none for
// a blank reference or without a register folder.
const search::Register* report_case_register(App& app);

// The session's snapshot a report is made from (without the form and the time). Its case sources
// are the register as this report writes it, merged afresh when the snapshot is taken.
exports::ReportInputs report_session_inputs(App& app);

// What the report panel is given: whether it can run, the evidence's path, the dialogs, the check
// that the evidence is unchanged and the snapshot, taken only when a report is made.
exports::ReportPanelInput report_panel_input(App& app);

// Fills the report slot and the register slot from the panel's outcome, written or failed.
void hand_back_report_outcome(App& app, CentralAction& action);

// Draws the panel and hands its outcome to the central actions.
void draw_report_view(App& app, const ui::Palette& palette, CentralAction& action);

}  // namespace app
