/*
 * Draws one frame of the contact map from a CommMapState that a background walk or a cache fills.
 * draw_comm_map_panel draws the header first, lets the start check react to its checkbox, and then
 * returns early while there is an error, a running walk or no graph. Clicks in the graph and the
 * list both write state.selected, which the notes section below them reads in the same frame. A
 * note to open travels back only as the return value, so the caller does the opening. The
 * functions before the unnamed namespace compute sizes, colours and texts without touching ImGui.
 */
#include "correspondence/comm_map_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace correspondence {

ui::Color scale_color(ui::Color color, float f) {
  const auto channel = [f](std::uint8_t v) {
    // The clamp comes before the narrowing cast, which would otherwise wrap: 200 scaled by 1.5 is
    // 300 and becomes 255, not 44.
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(v) * f), 0L, 255L));
  };
  // A factor of exactly 1 takes this branch and returns the colour unchanged.
  if (f >= 1.0f) return {channel(color.r), channel(color.g), channel(color.b), color.a};
  // The input's own alpha is scaled, so a colour that is already faint gets fainter: alpha 128 at
  // 0.5 gives 64.
  return {color.r, color.g, color.b, channel(color.a)};
}

float node_share(const ContactNode& node, std::uint64_t max_volume) {
  // Without this, a graph with no volume would divide zero by zero, and the NaN would pass through
  // the square root into the radius.
  if (max_volume == 0) return 0.0f;
  return static_cast<float>(node.sent + node.received) / static_cast<float>(max_volume);
}

// The square root lifts small shares: a quarter of the busiest volume already gives 4 + 14 × 0.5 =
// 11 points, and a share of zero still leaves a visible dot.
float node_radius(float share) { return 4.0f + 14.0f * std::sqrt(share); }

// The limit itself is excluded: with a busiest volume of 100, a contact of 25 has no label and one
// of 26 has.
bool node_labelled(float share) { return share > 0.25f; }

// Half the largest count gives a width of 2.1 and a factor of 0.5. The factor peaks at 0.75, so
// scale_color stays in its transparency branch and edges never get brighter than the text colour.
EdgeStyle edge_style(std::uint64_t count, std::uint64_t max_edge_count, ui::Color secondary_text) {
  const float share = max_edge_count == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(max_edge_count);
  return {0.6f + 3.0f * share, scale_color(secondary_text, 0.25f + 0.5f * share)};
}

// The rank is the zero-based node index plus one. Names are cut before they are padded, so long
// and short ones fill the same column; the columns line up only in a fixed-width font, which
// draw_contact_list sets.
std::string contact_row_text(std::size_t rank_index, const ContactNode& node) {
  return fmt::format("{}  {}  sent {}  recv {}", shared::pad_left(std::to_string(rank_index + 1), 4),
                     shared::pad_right(shared::truncate_with_ellipsis(node.display_name, 44), 44),
                     shared::pad_left(std::to_string(node.sent), 5), shared::pad_left(std::to_string(node.received), 5));
}

std::string contact_note_line(const Correspondence& row, const ContactNode& contact, const shared::DisplayZone& zone) {
  const std::string date = row.date_unix ? zone.date(*row.date_unix) : "(no date)";
  std::string direction, counterpart;
  // Senders are compared by contact key, not by spelling, so another form of the same name still
  // counts as sent. A note that contacts send to themselves therefore shows as sent.
  if (make_contact_key(row.from) == contact.key) {
    direction = "->";
    for (std::size_t i = 0; i < row.to.size(); ++i) {
      if (i > 0) counterpart += "; ";
      counterpart += abbreviate_notes_name(row.to[i]);
    }
  } else {
    direction = "<-";
    counterpart = abbreviate_notes_name(row.from);
  }
  std::string subject(shared::trim_unicode_white_space(shared::utf8_lossy(row.subject)));
  // Tested after trimming, so a subject of white space alone also gets the placeholder.
  if (subject.empty()) subject = "(no subject)";
  return fmt::format("{} {} {}  {}", shared::pad_right(date, 12), direction,
                     shared::pad_right(shared::truncate_with_ellipsis(counterpart, 28), 28),
                     shared::truncate_with_ellipsis(subject, 46));
}

namespace {

constexpr float kCanvasHeight = 380;
// Row heights leave out ImGui's item spacing; both lists add it before they size themselves or set
// up a clipper.
constexpr float kContactRowHeight = 20;
constexpr float kNoteRowHeight = 18;
constexpr float kListMaxHeight = 200;

// ImGui adds its item spacing around the dummy, so the visible gap is larger than the number
// passed.
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

float text_width(std::string_view text, ui::Family family, float size) {
  return ui::text_extent(family, size, text).x;
}

// The trace and the hover test both refer to the last item submitted, so nothing may be drawn
// between them and the button.
bool button(const char* caption, const char* hover_text = nullptr) {
  const bool clicked = ImGui::Button(caption);
  ui::trace_last_item(ui::TracedItem::Kind::Button, caption, hover_text ? hover_text : "", {}, 12);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  return clicked;
}

void draw_header(const ui::Palette& palette, CommMapState& state, bool& open) {
  ui::add_text("COMM MAP", 12, palette.accent, ui::Family::Semibold);
  // Available width plus cursor position is the right edge, and the close button starts 60 points
  // before it. The floor of 120 keeps it off the title in a narrow window.
  ImGui::SameLine(std::max(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - 60.0f, 120.0f));
  ui::add_close_button(open);
  space(6);
  // Written straight into the state, so start_comm_map_if_needed sees the new choice later in this
  // frame.
  ImGui::Checkbox("Documents only", &state.docs_only);
  ui::trace_last_item(ui::TracedItem::Kind::Button, "Documents only", "", palette.text, 12);
  constexpr std::string_view kHelp =
      "Reads From / INetFrom / SMTPOriginator / Principal and SendTo / CopyTo / BlindCopyTo / Recipients.";
  ui::same_line_if_fits(text_width(kHelp, ui::Family::Proportional, 10.5f));
  ui::add_wrapped_text(kHelp, 10.5f, palette.secondary_text);
}

void draw_progress(const ui::Palette& palette, CommMapState& state) {
  // A total of zero, as before any count is known, shows an empty bar instead of dividing by zero.
  const float fraction =
      state.notes_total == 0 ? 0.0f
                             : std::min(1.0f, static_cast<float>(state.notes_done) / static_cast<float>(state.notes_total));
  // A width of -1 runs to the right edge, and the empty overlay replaces ImGui's default
  // percentage text.
  ImGui::ProgressBar(fraction, ImVec2(-1, 6), "");
  ui::add_text(fmt::format("Reading correspondents - {} of {} notes", state.notes_done, state.notes_total), 11,
               palette.secondary_text);
  ImGui::SameLine();
  // This only asks the walk to stop. The receiver stays set here, and as long as it does the panel
  // keeps showing progress.
  if (button("Cancel") && state.receiver) state.receiver->cancel();
}

// A node's label, centred under the node, or over it when below would pass the canvas's foot; moved
// sideways to stay inside the canvas, and cut in the middle when wider than the canvas.
void draw_node_label(ImDrawList* draw, const ui::Palette& palette, const std::string& name, ImVec2 centre,
                     float radius, ImVec2 canvas, float canvas_width) {
  constexpr float kSize = 9.5f, kGap = 2;
  ImFont* font = ui::find_font(ui::Family::Proportional, kSize);
  const std::string shown = ui::fit_in_middle(name, canvas_width, kSize);
  const ImVec2 size = ui::text_extent(ui::Family::Proportional, kSize, shown);
  float top = centre.y + radius + kGap;
  // In a canvas starting at y = 0, a node at 361 with radius 18 would put its label at 381, past
  // 380, so the label moves above the node.
  if (top + size.y > canvas.y + kCanvasHeight) top = centre.y - radius - kGap - size.y;
  // The inner max keeps the upper bound from falling below the lower one, for which std::clamp has
  // no defined result.
  const float left = std::clamp(centre.x - size.x / 2, canvas.x, std::max(canvas.x, canvas.x + canvas_width - size.x));
  draw->AddText(font, kSize, ImVec2(left, top), ui::to_imu32(palette.secondary_text), shown.data(),
                shown.data() + shown.size());
  ui::trace_item({ui::TracedItem::Kind::Text, shown, "cm_label", true, palette.secondary_text, kSize, left, top, size.x,
                  size.y},
                 font);
}

// Needs state.graph to be set. Node positions are fractions of the canvas, so the layout stretches
// with the panel width while the height stays fixed.
void draw_graph(const ui::Palette& palette, CommMapState& state) {
  const ContactGraph& graph = *state.graph;
  const float w = std::max(ImGui::GetContentRegionAvail().x, 200.0f);
  // Taken before the dummy item moves the cursor below the canvas; everything drawn here is placed
  // relative to it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The canvas only takes the space: the nodes drawn on it take the pointer.
  ImGui::Dummy(ImVec2(w, kCanvasHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(origin, ImVec2(origin.x + w, origin.y + kCanvasHeight), true);
  const auto centre = [&](const ContactNode& node) {
    return ImVec2(origin.x + node.position[0] * w, origin.y + node.position[1] * kCanvasHeight);
  };
  // Edges are drawn before the nodes so that the discs cover the line ends.
  for (const ContactEdge& edge : graph.edges) {
    // Endpoints are indices into the node list, checked here because the lookups below are
    // unchecked.
    if (edge.first >= graph.nodes.size() || edge.second >= graph.nodes.size()) continue;
    const EdgeStyle style = edge_style(edge.count, graph.max_edge_count, palette.secondary_text);
    draw->AddLine(centre(graph.nodes[edge.first]), centre(graph.nodes[edge.second]), ui::to_imu32(style.color),
                  style.width);
  }
  // The node buttons move the cursor around the canvas; this position below it is restored at the
  // end so that the next widget does not land among the nodes.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const ContactNode& node = graph.nodes[i];
    const float share = node_share(node, graph.max_volume);
    const float radius = node_radius(share);
    const ImVec2 c = centre(node);
    draw->AddCircleFilled(c, radius, ui::to_imu32(palette.accent));
    // The square click target reaches 3 points past the circle on each side, so even a node of
    // radius 4 gets 14 points.
    const float side = 2 * radius + 6;
    ImGui::SetCursorScreenPos(ImVec2(c.x - side / 2, c.y - side / 2));
    // Every node uses the same button name, so the index is what keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::InvisibleButton("cm_node", ImVec2(side, side));
    ui::trace_last_item(ui::TracedItem::Kind::Button, node.display_name, "cm_node", palette.accent, 0);  // a circle
    if (ImGui::IsItemHovered()) {
      // Hover is known only once the button exists, so a brighter disc is painted over the first
      // one.
      draw->AddCircleFilled(c, radius, ui::to_imu32(scale_color(palette.accent, 1.5f)));
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(node.display_name.c_str());
      const std::string counts = fmt::format("{} sent, {} received", node.sent, node.received);
      ImGui::TextUnformatted(counts.c_str());
      ImGui::EndTooltip();
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state.selected = i;
    ImGui::PopID();
    // Labels are drawn within the node loop, so the disc of a later node can cover the label of an
    // earlier one.
    if (node_labelled(share)) draw_node_label(draw, palette, node.display_name, c, radius, origin, w);
  }
  draw->PopClipRect();
  ImGui::SetCursorScreenPos(after);
}

// A single click selects a contact; a double click also returns the first note in its list.
std::optional<std::uint64_t> draw_contact_list(const ui::Palette& palette, CommMapState& state) {
  std::optional<std::uint64_t> opened;
  const ContactGraph& graph = *state.graph;
  // The clipper needs the true distance between rows, spacing included, or it would skip and place
  // rows wrongly.
  const float row_height = kContactRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const float height = std::min(kListMaxHeight, row_height * static_cast<float>(graph.nodes.size()));
  ImGui::BeginChild("##cm_contacts", ImVec2(0, height), false);
  {
  // The inner block ends the clipper and restores the font before EndChild closes the list.
  ui::ScopedFont font(ui::Family::Monospace, 10.5f);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(graph.nodes.size()), row_height);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto index = static_cast<std::size_t>(i);
      const ContactNode& node = graph.nodes[index];
      const std::string text = contact_row_text(index, node);
      ImGui::PushID(i);
      // The double-click flag makes the row report the second press too; without it the test
      // inside could miss the double click.
      if (ImGui::Selectable("##cm_contact", state.selected == index, ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, kContactRowHeight))) {
        state.selected = index;
        // The order matters: front() needs a non-empty list, and the row it names must exist
        // before it is read.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !node.note_rows.empty() &&
            node.note_rows.front() < state.rows.size()) {
          // note_rows holds positions in state.rows, while the caller needs the position in the
          // note list, so the row is looked up to translate.
          opened = state.rows[node.note_rows.front()].note_index;
        }
      }
      ui::add_row_label(text, ImVec2(4, 3), 10.5f, palette.text, node.key);
      ImGui::PopID();
    }
  }
  }
  ImGui::EndChild();
  return opened;
}

// The caller must have checked that the graph is set and the selection lies within its nodes, as
// both are used unchecked.
std::optional<std::uint64_t> draw_selected_contact(const ui::Palette& palette, CommMapState& state,
                                                   const shared::DisplayZone& zone) {
  std::optional<std::uint64_t> opened;
  const ContactNode& node = state.graph->nodes[*state.selected];
  ui::add_text(node.display_name, 11.5f, palette.text, ui::Family::Semibold);
  // The last figure counts entries in note_rows, which names a note twice when the contact appears
  // in it twice, hence "appearances" and not notes.
  const std::string facts = fmt::format("key {}  -  {} sent, {} received, {} appearances", node.key, node.sent,
                                        node.received, node.note_rows.size());
  ui::same_line_if_fits(text_width(facts, ui::Family::Proportional, 10.5f));
  ui::add_wrapped_text(facts, 10.5f, palette.secondary_text);
  space(4);
  const auto lines = sort_rows_by_optional_date(state.rows, node.note_rows);
  const auto undated = static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const Correspondence& r) { return !r.date_unix; }));
  if (undated > 0) {
    ui::add_text(fmt::format("{} of {} carry no posted or delivered date and sort last.", undated, lines.size()), 10,
                 palette.secondary_text);
    space(2);
  }
  const float row_height = kNoteRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const float height = std::min(kListMaxHeight, row_height * static_cast<float>(lines.size()));
  // The contact's index is part of the ID, so ImGui keeps a separate scroll position for each
  // contact.
  const std::string child_id = fmt::format("cm_contact_rows{}", *state.selected);
  ImGui::BeginChild(child_id.c_str(), ImVec2(0, height), false);
  {
    ui::ScopedFont font(ui::Family::Monospace, 10.5f);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(lines.size()), row_height);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const Correspondence& row = lines[static_cast<std::size_t>(i)];
        const std::string text = contact_note_line(row, node, zone);
        ImGui::PushID(i);
        if (ImGui::Selectable("##cm_note", false, 0, ImVec2(0, kNoteRowHeight))) opened = row.note_index;
        ui::add_row_label(text, ImVec2(4, 2), 10.5f, palette.text, "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Note 0x%08X - click to open", row.rrv);
        ImGui::PopID();
      }
    }
  }
  ImGui::EndChild();
  space(2);
  ui::add_text("Click a row to open that note.", 10, palette.secondary_text);
  return opened;
}

}  // namespace

std::optional<std::uint64_t> draw_comm_map_panel(const ui::Palette& palette, CommMapState& state,
                                                 const WalkSource& source, const shared::DisplayZone& zone, bool& open) {
  draw_header(palette, state, open);
  // A cache load has just replaced the state, so this frame ends here and the next one draws the
  // result.
  if (start_comm_map_if_needed(state, source) == WalkStart::CacheLoaded) return std::nullopt;
  space(8);
  // An error is tested before the receiver, so it hides any progress.
  if (state.error) {
    ui::add_wrapped_text("\u26A0 " + *state.error, palette.text_body, palette.danger);
    return std::nullopt;
  }
  if (state.receiver) {
    draw_progress(palette, state);
    return std::nullopt;
  }
  if (state.cache_captured_utc) {
    const std::string banner = fmt::format("Loaded from a cached walk captured {}.", *state.cache_captured_utc);
    ui::add_wrapped_text(banner, palette.text_body, palette.secondary_text);
    ui::same_line_if_fits(80);
    // The graph is tested only after this button, so if the rescan clears it, the frame ends there
    // instead of drawing old data.
    if (button("Re-scan", "Discard the cache and read the database again")) rescan_comm_map(state);
    space(4);
  }
  if (!state.graph) return std::nullopt;
  const ContactGraph& graph = *state.graph;
  if (graph.nodes.empty()) {
    ui::add_wrapped_text("\u26A0 No note carries a sender or recipient field, so there is no correspondence to map.",
                         palette.text_body, palette.warning);
    space(4);
    ui::add_wrapped_text(fmt::format("{} notes were read. A database with no mail traffic - a contacts directory, a "
                                     "template, a design library - produces an empty map, which is an absence of data "
                                     "rather than a finding.",
                                     state.notes_done),
                         10.5f, palette.secondary_text);
    return std::nullopt;
  }
  ui::add_text(fmt::format("{} participants across {} notes with correspondence", graph.total_participants,
                           graph.notes_with_correspondence),
               palette.text_body, palette.success);
  if (state.notes_without_correspondents > 0) {
    const std::string without =
        fmt::format("\u2022 {} notes carried no sender or recipient field", state.notes_without_correspondents);
    ui::same_line_if_fits(text_width(without, ui::Family::Proportional, palette.text_body));
    ui::add_text(without, palette.text_body, palette.secondary_text);
  }
  // The total is counted before the graph is cut to its busiest contacts; 60 nodes out of 61
  // participants brings up this warning.
  if (graph.nodes.size() < graph.total_participants) {
    ui::add_wrapped_text(fmt::format("\u26A0 Showing the {} busiest of {} participants - the map is a summary, not the "
                                     "full contact list.",
                                     graph.nodes.size(), graph.total_participants),
                         palette.text_body, palette.warning);
  }
  space(8);
  draw_graph(palette, state);
  space(6);
  ImGui::Separator();
  space(4);
  ui::add_text("CONTACTS BY VOLUME", 11, palette.accent, ui::Family::Semibold);
  space(4);
  std::optional<std::uint64_t> opened = draw_contact_list(palette, state);
  // The graph or the list may have changed the selection moments ago, and an index kept from a
  // larger graph may no longer fit, so it is checked here.
  if (state.selected && *state.selected < graph.nodes.size()) {
    space(8);
    ImGui::Separator();
    space(4);
    // A note clicked in this lower list replaces one opened from the contact list.
    if (auto note = draw_selected_contact(palette, state, zone)) opened = note;
  }
  return opened;
}

}  // namespace correspondence
