#pragma once
// Findings drawn as every findings list of the program shows them: one wrapped line a finding,
// "[SEVERITY] title - detail" at the default text size, in the colour of its severity.

#include <vector>

#include "shared/findings.hpp"
#include "ui/palette.hpp"

namespace attachments {

// The findings in the order given, one line each: INFO in the secondary text colour, UNEXAMINED and
// WARNING in the warning colour, CRITICAL in the danger colour.
void draw_finding_lines(const std::vector<shared::Finding>& findings, const ui::Palette& palette);

}  // namespace attachments
