#include "attachments/findings_view.hpp"

#include "ui/widgets.hpp"

namespace attachments {
namespace {

ui::Color severity_colour(const ui::Palette& palette, shared::Severity severity) {
  switch (severity) {
    case shared::Severity::Info: return palette.secondary_text;
    case shared::Severity::Unexamined:
    case shared::Severity::Warning: return palette.warning;
    case shared::Severity::Critical: return palette.danger;
  }
  return palette.secondary_text;
}

}  // namespace

void draw_finding_lines(const std::vector<shared::Finding>& findings, const ui::Palette& palette) {
  for (const shared::Finding& finding : findings) {
    ui::add_wrapped_text(shared::finding_line(finding), palette.text_body, severity_colour(palette, finding.severity));
  }
}

}  // namespace attachments
