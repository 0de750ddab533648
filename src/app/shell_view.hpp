#pragma once
// The frame of the window around the central view: the tool rail, the top panel with its notices,
// the status bar and the open screen. These routines only draw and report what was activated.

#include <cstdint>
#include <optional>
#include <string>

#include "app/notices.hpp"
#include "app/rail_actions.hpp"
#include "ui/palette.hpp"

namespace app {

// Rail entries: OPEN FILE, the twelve tools (usable only while `tools_enabled`), CUSTODY LOG and
// the pin, which flips `pinned`. Activated entries set their flag in `actions`.
void draw_tool_rail(const ui::Palette& palette, bool expanded, bool tools_enabled, RailActions& actions,
                    bool& pinned);

// The product mark, then the notices in the space right of it; a dismiss button drops its notice
// at once. Both notices stand in one row, the information notice left of the warning, when they fit
// there whole; otherwise each takes a row of its own, the newest on top. A text too long for its
// space is cut in the middle and shown whole on hover.
void draw_top_bar(const ui::Palette& palette, std::optional<std::string>& warning_notice,
                  std::optional<std::string>& info_notice, NoticeOrder& order);

struct StatusBarClicks {
  bool about = false;
  bool theme_toggle = false;
};

// The loaded file (or "No archive loaded") at the left; About and the theme toggle at the right.
StatusBarClicks draw_status_bar(const ui::Palette& palette, bool file_loaded, const std::optional<std::string>& file_name,
                                std::uint64_t file_size, ui::Theme theme);

// The screen shown while no database is loaded. Returns true when its open button was activated.
bool draw_open_screen(const ui::Palette& palette);

}  // namespace app
