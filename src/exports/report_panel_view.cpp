// The REPORT tool's view: the title, the form, GENERATE REPORT and the outcome line.

#include <imgui.h>

#include "exports/report_panel.hpp"
#include "search/panel_controls.hpp"
#include "ui/widgets.hpp"

namespace exports {
namespace {

constexpr float kLabelColumn = 120;  // wide enough for the longest label at 11 points
constexpr float kColumnSpacing = 10;
constexpr float kRowSpacing = 6;

// One row of the form grid: the label in the muted colour, then its field in the second column.
void form_label(const ui::Palette& palette, const char* label) {
  // SameLine measures from the window's edge, so the row's own start is added: each field begins
  // 120 + 10 = 130 to the right of its label's start, however long the label is.
  const float left = ImGui::GetCursorPosX();
  ui::add_text(label, 11, palette.muted_text);
  ImGui::SameLine(left + kLabelColumn + kColumnSpacing);
}

}  // namespace

// Runs once per frame. The fields edit state.form in place and come before the button, so a report
// generated in this frame already contains the latest edits.
bool draw_report_panel(const ui::Palette& palette, ReportPanelState& state, const ReportPanelInput& input) {
  ui::add_text("REPORT", 12, palette.accent);
  search::space(6);
  ui::add_wrapped_text(
      "Generates a self-contained HTML examination report with a SHA-256 sidecar. Print to PDF from any browser for a "
      "filing copy.",
      10.5f, palette.muted_text);
  search::space(10);

  // Read once so that the three single-line fields share one width; the notes field has its own
  // fixed width.
  const float line_width = ImGui::CalcItemWidth();
  form_label(palette, "Examiner");
  // ImGui displays nothing from "##" on but still uses the text as the widget's id, so each field
  // needs a different one.
  search::edit_text("##examiner", state.form.examiner, ImVec2(line_width, 0), false, nullptr, 0, palette);
  search::space(kRowSpacing);
  form_label(palette, "Case reference");
  search::edit_text("##case_reference", state.form.case_reference, ImVec2(line_width, 0), false, nullptr, 0, palette);
  search::space(kRowSpacing);
  form_label(palette, "Evidence reference");
  search::edit_text("##evidence_reference", state.form.evidence_reference, ImVec2(line_width, 0), false, nullptr, 0,
                    palette);
  search::space(kRowSpacing);
  form_label(palette, "Notes");
  // The height follows the font: four text lines plus 8 for the frame.
  search::edit_text("##notes", state.form.notes, ImVec2(420, ImGui::GetTextLineHeight() * 4 + 8), true, nullptr, 0,
                    palette);
  search::space(10);

  const bool enabled = input.can_run;
  bool chosen = false;
  // The dialog, rendering and writing all finish inside this call. The outcome is read further
  // down, so a new result shows in the same frame.
  if (ui::add_action_button("GENERATE REPORT", enabled)) chosen = generate_report(state, input);
  if (!enabled) {
    search::space(4);
    ui::add_text("Open an NSF with enumerated notes first.", palette.text_body, palette.muted_text);
  }
  if (state.last_outcome) {
    search::space(8);
    const bool written = std::holds_alternative<ReportWritten>(*state.last_outcome);
    ui::add_wrapped_text(report_outcome_line(*state.last_outcome), palette.text_body,
                         written ? palette.success : palette.danger);
  }
  return chosen;
}

}  // namespace exports
