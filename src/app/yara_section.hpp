#pragma once
// The YARA view of the central panel: the rule loader, the rule set's card, the inventory gate,
// SCAN ALL with its summary, and the hit list.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "app/app.hpp"
#include "attachments/yara_panel.hpp"
#include "ui/palette.hpp"

namespace app {

struct YaraSectionResult {
  std::optional<std::string> scan_detail;  // the YARA_SCAN detail of a scan run this frame
  std::optional<std::size_t> open_note;    // a hit's note to open
  bool close = false;
};

// SCAN ALL over the App's inventory, its plausible non-note records and the carved candidates
// given; stores the outcome and returns the custody detail (none without a rule set or evidence).
std::optional<std::string> run_yara_scan(App& app, std::span<const attachments::EvidenceSpan> carved);

YaraSectionResult draw_yara_section(App& app, const ui::Palette& palette,
                                    std::span<const attachments::EvidenceSpan> carved);

}  // namespace app
