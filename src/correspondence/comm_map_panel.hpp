#pragma once
// The COMM MAP panel: the contact graph of the busiest correspondents, CONTACTS BY VOLUME, and the
// notes of a selected contact, from which the examiner opens a note.
//
// The geometry, colours and row texts are plain functions, so that they are checked without a
// screen; draw_comm_map_panel only lays them out.

#include <cstdint>
#include <optional>
#include <string>

#include "correspondence/comm_map.hpp"
#include "correspondence/note_walk.hpp"
#include "shared/display_time.hpp"
#include "ui/palette.hpp"

namespace correspondence {

// A colour scaled by f: brighter channels above 1 (opaque), a fainter (more transparent) colour
// below 1, its alpha round(255 × f). The toolkit blends straight alpha.
ui::Color scale_color(ui::Color color, float f);

// A node's share of the busiest volume, its radius (4 to 18 points) and whether it is labelled.
float node_share(const ContactNode& node, std::uint64_t max_volume);
float node_radius(float share);
bool node_labelled(float share);

// An edge's width and colour from its count relative to the largest.
struct EdgeStyle {
  float width = 0;
  ui::Color color;
};
EdgeStyle edge_style(std::uint64_t count, std::uint64_t max_edge_count, ui::Color secondary_text);

// "   1  Jane Roe/Acme ...  sent     3  recv    12": one CONTACTS BY VOLUME row.
std::string contact_row_text(std::size_t rank_index, const ContactNode& node);

// One line of the selected contact's notes: date (in the display zone), direction and counterpart, subject.
std::string contact_note_line(const Correspondence& row, const ContactNode& contact, const shared::DisplayZone& zone);

// Draws the panel and starts a walk when the checkbox asks for one; returns the note index the
// examiner opened in this frame. Its Close button clears `open`.
std::optional<std::uint64_t> draw_comm_map_panel(const ui::Palette& palette, CommMapState& state,
                                                 const WalkSource& source, const shared::DisplayZone& zone, bool& open);

}  // namespace correspondence
