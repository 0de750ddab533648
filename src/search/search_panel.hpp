#pragma once
// The FIND IN NSF panel: draws the search panel's state, edits its bound fields and hands back
// what the examiner asked for. Starting, exporting and loading files are done by the caller with
// the model functions of search.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "search/search.hpp"
#include "shared/display_time.hpp"
#include "ui/palette.hpp"

namespace search {

// What the panel needs to know of the open database beyond its state.
struct SearchPanelInput {
  std::size_t carved_candidates = 0;  // candidates the carve panel holds
  std::size_t non_note_records = 0;   // plausible non-note records
  shared::DisplayZone zone;           // the zone the times of time fields are shown in
};

// A finding's snippet as the results list shows it: for a finding in a time field, every whole
// stored time in it converted to the display zone (each keeps its length), and a match that falls
// inside a time widened to that whole time; any other snippet as it is.
Snippet displayed_snippet(const SearchHit& hit, const shared::DisplayZone& zone);

struct SearchPanelRequests {
  bool start = false;
  bool load_terms_file = false;
  bool export_findings = false;
  std::optional<std::uint64_t> open_note;  // a finding's note opened by click or Enter
};

// Height of one result row before the layout's item spacing.
inline constexpr float search_row_height = 40;

SearchPanelRequests draw_search_panel(SearchPanelState& state, const ui::Palette& palette,
                                      const SearchPanelInput& input);

}  // namespace search
