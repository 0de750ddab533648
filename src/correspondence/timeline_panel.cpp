/*
 * Draws the timeline panel anew on each call and keeps nothing between calls: choices, walk
 * progress and results live in TimelineState. draw_timeline_panel first lets the user change the
 * choices, then has start_timeline_if_needed compare them with the result on hand, and only after
 * that draws one outcome: an error, a progress bar, the carved chart or the note chart. Both
 * charts go through paint_timeline_histogram, which gets its scale from the axis functions and its
 * column widths from histogram_geometry. A click on a note bar travels back as the return value,
 * so the caller does the filtering.
 */
#include "correspondence/timeline_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "correspondence/comm_map_panel.hpp"
#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace correspondence {

// Zoom stretches the plot but not the axis margin. With 644 points available and 12 bins, zoom 1
// gives a width of 644, a slot of 600 / 12 = 50 and a bar of 36. Zoom 2 gives 1244, a slot of 100
// and a bar capped at 40. A zoom below 1 counts as 1.
HistogramGeometry histogram_geometry(float available_width, std::size_t bins, float zoom) {
  constexpr float kAxisMargin = 44;
  const float available = std::max(available_width, 120.0f);
  const float width = std::max(std::max(zoom, 1.0f) * (available - kAxisMargin), 60.0f) + kAxisMargin;
  HistogramGeometry geometry{width, 0, 0};
  // Leaves before the division by the bin count; slot and bar width stay zero.
  if (bins == 0) return geometry;
  geometry.slot = std::max((width - kAxisMargin) / static_cast<float>(bins), 0.5f);
  geometry.bar_width = std::clamp(0.72f * geometry.slot, 0.5f, 40.0f);
  return geometry;
}

// Scales linearly, so 30 notes under a top of 40 in a 180-point plot stand 135 points high. The
// floor of one point leaves a hairline for an empty bin, which keeps its place on the time axis
// visible. The top must not be zero.
float histogram_bar_height(std::uint64_t count, std::uint64_t top, float plot_height) {
  return std::max(static_cast<float>(count) / static_cast<float>(top) * plot_height, 1.0f);
}

namespace {

// Includes the label band below the baseline, so the plot itself is 194 - 14 = 180 points high.
constexpr float kChartHeight = 194;
// Must equal the constant of the same name inside histogram_geometry: the slots are sized there
// with that margin and placed here with this one, and a difference would shift the bars against
// the right edge.
constexpr float kAxisMargin = 44;
constexpr float kLabelBand = 14;
// Room above the chart for the upper half of the top tick label, which is centred on the chart's
// top edge: without it the label is cut by whatever holds the chart.
constexpr float kTickOverhang = 7;

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

ImVec2 text_size(ui::Family family, float size, std::string_view text) {
  return ui::text_extent(family, size, text);
}

// Passes the end pointer to AddText because a string_view need not end in a null character. Writes
// straight to the draw list, so the layout cursor does not move.
void draw_text_at(ImDrawList* draw, ImVec2 at, float size, ui::Color color, std::string_view text) {
  draw->AddText(ui::find_font(ui::Family::Monospace, size), size, at, ui::to_imu32(color), text.data(),
                text.data() + text.size());
}

bool button(const char* caption, const char* hover_text = nullptr) {
  const bool clicked = ImGui::Button(caption);
  ui::trace_last_item(ui::TracedItem::Kind::Button, caption, hover_text ? hover_text : "", {}, 12);
  // IsItemHovered asks about the item submitted last, so no other item may come between the button
  // and this test. The "%s" keeps a percent sign in the text from being read as a format.
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  return clicked;
}

// One choice of a row of choices: selectable, drawn selected when it is the current one.
bool choice(const char* caption, bool selected, const char* hover_text = nullptr) {
  // Continues the current line, so a caption or another item has to be drawn before the first
  // choice of a row.
  ImGui::SameLine();
  // A Selectable without a width would fill the rest of the line and leave no room for the next
  // choice.
  const ImVec2 size = ImGui::CalcTextSize(caption);
  const bool clicked = ImGui::Selectable(caption, selected, 0, size);
  ui::trace_last_item(ui::TracedItem::Kind::Button, caption, hover_text ? hover_text : "", {}, 12);
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  // A click on the choice already in force reports false, which spares the callers a pointless new
  // binning.
  return clicked && !selected;
}

void caption(const ui::Palette& palette, std::string_view text, float size = 11) {
  ui::add_text(text, size, palette.secondary_text);
}

void draw_empty_chart(const ui::Palette& palette) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 120.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 64));
  const ImVec2 max(min.x + width, min.y + 64);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRect(min, max, ui::to_imu32(scale_color(palette.secondary_text, 0.4f)), 4, 0, 1);
  constexpr std::string_view kNotice = "No timestamps to chart from this source";
  const ImVec2 size = text_size(ui::Family::Proportional, 11, kNotice);
  draw->AddText(ui::find_font(ui::Family::Proportional, 11), 11,
                ImVec2((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2),
                ui::to_imu32(palette.secondary_text), kNotice.data(), kNotice.data() + kNotice.size());
  ui::trace_item({ui::TracedItem::Kind::Text, std::string(kNotice), {}, true, palette.secondary_text, 11, min.x, min.y,
                  width, 64},
                 ui::find_font(ui::Family::Proportional, 11));
  space(6);
}

}  // namespace

// Reserves the chart's space first and then draws over it by absolute position: ticks, baseline,
// bars, labels. Returns the bar clicked in this frame, or nothing when there was no click or there
// are no bins.
std::optional<TimelineBar> paint_timeline_histogram(const ui::Palette& palette, std::span<const HistogramBin> bins,
                                                    float zoom) {
  if (bins.empty()) {
    draw_empty_chart(palette);
    return std::nullopt;
  }
  std::uint64_t largest = 0;
  for (const HistogramBin& bin : bins) largest = std::max<std::uint64_t>(largest, bin.notes.size());
  const std::uint64_t top = histogram_axis_top(largest);
  const std::uint64_t step = histogram_tick_step(top);
  const HistogramGeometry geometry = histogram_geometry(ImGui::GetContentRegionAvail().x, bins.size(), zoom);

  const ImVec2 above = ImGui::GetCursorScreenPos();
  const ImVec2 origin(above.x, above.y + kTickOverhang);
  // The chart only takes the space: the bars' columns take the pointer.
  ImGui::Dummy(ImVec2(geometry.width, kTickOverhang + kChartHeight));
  // The hit columns below move the layout cursor, so the position under the chart is kept here and
  // restored at the end.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const float left = origin.x, top_y = origin.y, right = origin.x + geometry.width,
              bottom = origin.y + kChartHeight;
  const float plot_left = left + kAxisMargin;
  const float base_y = bottom - kLabelBand;
  const float plot_height = std::max(base_y - top_y, 1.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  // The step must be above zero or the loop never ends. With a top of 40 and a step of 10, the
  // tick for 10 lies a quarter of the plot height above the base. Zero gets a label but no grid
  // line, as the stronger baseline is drawn there afterwards.
  for (std::uint64_t v = 0; v <= top; v += step) {
    const float y = base_y - (static_cast<float>(v) / static_cast<float>(top)) * plot_height;
    if (v > 0) {
      draw->AddLine(ImVec2(plot_left, y), ImVec2(right, y), ui::to_imu32(scale_color(palette.secondary_text, 0.25f)),
                    0.5f);
    }
    const std::string label = histogram_tick_label(v);
    const ImVec2 size = text_size(ui::Family::Monospace, 9, label);
    // Right-aligned: each label ends 6 points left of the plot, whatever its length.
    draw_text_at(draw, ImVec2(plot_left - 6 - size.x, y - size.y / 2), 9, palette.secondary_text, label);
    ui::trace_item({ui::TracedItem::Kind::Text, label, "tick", true, palette.secondary_text, 9, plot_left - 6 - size.x,
                    y - size.y / 2, size.x, size.y},
                   ui::find_font(ui::Family::Monospace, 9));
  }
  // Half a point up, so that the one-point line lies wholly above the base and not across it.
  draw->AddLine(ImVec2(plot_left, base_y - 0.5f), ImVec2(right, base_y - 0.5f),
                ui::to_imu32(scale_color(palette.secondary_text, 0.4f)), 1);

  std::optional<TimelineBar> clicked;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const HistogramBin& bin = bins[i];
    // The half puts the bar in the middle of its slot: with slots of 50, bin 0 is centred 25
    // points into the plot and bin 2 at 125.
    const float centre = plot_left + (static_cast<float>(i) + 0.5f) * geometry.slot;
    const float height = histogram_bar_height(bin.notes.size(), top, plot_height);
    const ui::Color color = bin.above_2_sd ? palette.warning : palette.accent;
    const ImVec2 bar_min(centre - geometry.bar_width / 2, base_y - height), bar_max(centre + geometry.bar_width / 2, base_y);
    draw->AddRectFilled(bar_min, bar_max, ui::to_imu32(color), 2);
    // The hit column takes the whole slot and the full plot height, so even a one-point bar can be
    // hovered and clicked, and neighbouring columns leave no gaps.
    ImGui::SetCursorScreenPos(ImVec2(centre - geometry.slot / 2, top_y));
    // Every column uses the same "tl_bin" name; the index on the ID stack keeps them apart.
    // Without it ImGui would treat all bars as one item.
    ImGui::PushID(static_cast<int>(i));
    ImGui::InvisibleButton("tl_bin", ImVec2(geometry.slot, base_y - top_y));
    ui::trace_last_item(ui::TracedItem::Kind::Button, bin.label, "tl_bin", color, 0);  // a bar: no text is drawn
    if (ImGui::IsItemHovered()) {
      // Hovering is known only once the column has been submitted, after the bar was drawn, so the
      // highlight is painted over it.
      draw->AddRectFilled(bar_min, bar_max, ui::to_imu32(scale_color(color, 1.4f)), 2);
      const std::string tip =
          fmt::format("{}\n{} notes{}", bin.label, bin.notes.size(), bin.above_2_sd ? "  (above 2 SD)" : "");
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(tip.c_str());
      ImGui::EndTooltip();
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) clicked = TimelineBar{bin.label, bin.notes};
    ImGui::PopID();
  }

  // A negative align takes x as the label's left edge, zero as its centre and a positive one as
  // its right edge, which keeps the outer labels inside the plot.
  const auto bin_label = [&](std::size_t i, float x, int align) {
    const std::string& label = bins[i].label;
    const ImVec2 size = text_size(ui::Family::Monospace, 9.5f, label);
    const float at = align < 0 ? x : align == 0 ? x - size.x / 2 : x - size.x;
    draw_text_at(draw, ImVec2(at, base_y + 2), 9.5f, palette.secondary_text, label);
    ui::trace_item({ui::TracedItem::Kind::Text, label, "bin label", true, palette.secondary_text, 9.5f, at, base_y + 2,
                    size.x, size.y},
                   ui::find_font(ui::Family::Monospace, 9.5f));
  };
  // At most three labels are drawn, so dense bins cannot make them overlap by number: 12 bins show
  // the labels of bins 0, 6 and 11, two bins show both, and a single bin shows only its own.
  bin_label(0, plot_left, -1);
  if (bins.size() >= 3) bin_label(bins.size() / 2, (plot_left + right) / 2, 0);
  if (bins.size() >= 2) bin_label(bins.size() - 1, right, 1);
  // Puts the cursor back under the chart; otherwise the next widget would follow the last hit
  // column.
  ImGui::SetCursorScreenPos(after);
  space(4);
  return clicked;
}

namespace {

void draw_bin_row(const ui::Palette& palette, TimelineState& state, const char* caption_text) {
  caption(palette, caption_text);
  for (const BinSize size : kBinSizes) {
    // Copied into a string because choice needs a null-terminated caption.
    const std::string label(bin_size_label(size));
    if (choice(label.c_str(), state.bin_size == size)) {
      state.bin_size = size;
      // Before any walk has been requested there are no points to bin, so only the choice is
      // stored.
      if (state.shown) rebin_timeline(state);
    }
  }
}

// Called only when there are carved records. The warning is tested after the clicks, so it appears
// in the same frame as the switch to candidates.
void draw_charting_row(const ui::Palette& palette, TimelineState& state, std::size_t carved_points) {
  caption(palette, "Charting");
  if (choice("Enumerated notes", !state.carved_chart)) state.carved_chart = false;
  const std::string carved = fmt::format("Carved candidates ({})", carved_points);
  if (choice(carved.c_str(), state.carved_chart,
             "Chart the records CARVE recovered. Shown on their own, never mixed into the note histogram: a candidate "
             "has no RRV entry to verify its identity against, and one total over both would hide that.")) {
    state.carved_chart = true;
  }
  if (state.carved_chart) {
    ui::add_wrapped_text("\u26A0 These bars are CANDIDATES recovered by structural validation, not identity-verified "
                         "notes. Their dates come from the same header field, and nothing here confirms the records "
                         "are what they appear to be.",
                         palette.text_body, palette.warning);
  }
}

// The switch has no default, so a compiler can warn when a basis is added without a text. The
// empty return serves only a value outside the enum.
std::string_view source_explanation(DateBasis basis) {
  switch (basis) {
    case DateBasis::Modified: return "Every note carries a modification time, so this source covers the whole database.";
    case DateBasis::Created:
      return "Short 64-byte note headers end before the creation-time field. Those notes have no creation date in the "
             "record and are counted as undated.";
    case DateBasis::Posted:
      return "Only notes carrying a PostedDate or DeliveredDate item are dated here - mail and calendar documents, not "
             "design notes or contacts.";
  }
  return {};
}

void draw_export(const ui::Palette& palette, TimelineState& state, const TimelinePanelInput& input) {
  // Without a dialogs object the button is still drawn, but a click does nothing. A dismissed
  // dialog yields no outcome and leaves the previous message standing.
  if (button("EXPORT HISTOGRAM CSV") && input.dialogs != nullptr) {
    if (auto outcome = export_timeline_csv(state, *input.dialogs, input.evidence_path, input.source.evidence.get())) {
      // The outcome has two readers, so it is copied here before the next line moves it away;
      // swapping the two lines would hand on an emptied value.
      state.pending_export = *outcome;
      state.last_export = std::move(*outcome);
    }
  }
  if (!state.last_export) return;
  if (const auto* written = std::get_if<TimelineCsvWritten>(&*state.last_export)) {
    ui::add_wrapped_text("\u25CF Histogram written to " + shared::path_to_utf8(written->path), palette.text_body,
                         palette.success);
  } else {
    ui::add_wrapped_text("\u26A0 " + std::get<TimelineCsvFailed>(*state.last_export).message, palette.text_body,
                         palette.danger);
  }
}

}  // namespace

// The order of the early returns matters: each later part relies on the earlier ones having ruled
// out an error, a running walk or a missing histogram. Only the note chart at the end can return a
// bar.
std::optional<TimelineBar> draw_timeline_panel(const ui::Palette& palette, TimelineState& state,
                                               const TimelinePanelInput& input, bool& open) {
  ui::add_text("TIMELINE", 12, palette.accent, ui::Family::Semibold);
  // Cursor position plus remaining width gives the right edge, and the button starts 60 points
  // before it: 8 + 400 - 60 = 348. In a narrow pane it stays at 120 or more, clear of the title.
  ImGui::SameLine(std::max(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - 60.0f, 120.0f));
  ui::add_close_button(open);

  caption(palette, "Timestamp");
  for (const DateBasis basis : kDateBases) {
    const std::string label(date_basis_label(basis));
    // Only stores the choice, as the checkbox below does. The start check further down sees that
    // it differs from the request on hand, so one walk covers both changes.
    if (choice(label.c_str(), state.date_basis == basis)) state.date_basis = basis;
  }
  ImGui::SameLine();
  ImGui::Checkbox("Documents only", &state.docs_only);
  ui::trace_last_item(ui::TracedItem::Kind::Button, "Documents only", "", palette.text, 12);
  draw_bin_row(palette, state, "Bin by");

  // A result just taken from the cache is drawn from the next frame on.
  if (start_timeline_if_needed(state, input.source) == WalkStart::CacheLoaded) return std::nullopt;
  if (state.error) {
    ui::add_wrapped_text("\u26A0 " + *state.error, palette.text_body, palette.danger);
    return std::nullopt;
  }
  const std::string label(date_basis_label(state.date_basis));
  if (state.receiver) {
    // A total of zero shows an empty bar instead of dividing by zero.
    const float fraction =
        state.notes_total == 0
            ? 0.0f
            : std::min(1.0f, static_cast<float>(state.notes_done) / static_cast<float>(state.notes_total));
    ImGui::ProgressBar(fraction, ImVec2(-1, 6), "");
    ui::add_text(fmt::format("Reading {} timestamps - {} of {} notes", label, state.notes_done, state.notes_total), 11,
                 palette.secondary_text);
    ImGui::SameLine();
    // Only asks the walk to stop. The receiver stays in place, and the progress view with it,
    // until the walk's final message has been applied.
    if (button("Cancel")) state.receiver->cancel();
    return std::nullopt;
  }
  if (state.cache_captured_utc) {
    ui::add_text(fmt::format("Loaded from a cached walk captured {}.", *state.cache_captured_utc), palette.text_body,
                 palette.secondary_text);
    ImGui::SameLine();
    if (button("Re-scan", "Discard the cache and read the database again")) {
      rescan_timeline(state);
      // The results on hand have just been discarded, so nothing below may be drawn from them; the
      // start check of the next frame begins the new walk.
      return std::nullopt;
    }
  }

  // Comes before the histogram test, so candidates can be charted without a note histogram. When
  // no carved records are left, the note chart returns even though carved_chart is still set.
  if (!input.carved.empty() && state.carved_chart) {
    draw_charting_row(palette, state, input.carved.size());
    draw_bin_row(palette, state, "Bin");
    const TimelineHistogram& carved = carved_histogram(state, input.carved);
    // The returned bar is dropped: its indices do not refer to the note list, so passing it on
    // would filter by unrelated notes.
    paint_timeline_histogram(palette, carved.bins, state.zoom);
    ui::add_wrapped_text(fmt::format("{} carved candidate(s) carry a decodable modification time. Clicking a bar does "
                                     "nothing here: a candidate is not in the note list to jump to.",
                                     carved.total),
                         10, palette.secondary_text);
    return std::nullopt;
  }
  if (!state.histogram) return std::nullopt;
  const TimelineHistogram& histogram = *state.histogram;
  if (histogram.bins.empty()) {
    ui::add_wrapped_text(fmt::format("\u26A0 No note carries a usable {} timestamp{}.", label,
                                     state.docs_only ? " among documents" : ""),
                         palette.text_body, palette.warning);
    ui::add_wrapped_text(source_explanation(state.date_basis), 10.5f, palette.secondary_text);
    return std::nullopt;
  }
  ui::add_text(fmt::format("{} dated notes from {} to {}", histogram.total, input.zone.date(histogram.first_unix),
                           input.zone.date(histogram.last_unix)),
               palette.text_body, palette.success);
  if (state.undated != 0) {
    // The whole is the sum of both counts, so 950 charted and 50 undated notes read "50 of 1000".
    ui::add_text(fmt::format("\u2022 {} of {} notes have no {} timestamp and are not charted", state.undated,
                             histogram.total + state.undated, label),
                 palette.text_body, palette.warning);
  }
  if (!input.carved.empty()) draw_charting_row(palette, state, input.carved.size());

  caption(palette, "Clock");
  for (const TimeBasis clock : {TimeBasis::Originating, TimeBasis::Utc}) {
    const std::string clock_label(time_basis_label(clock));
    if (choice(clock_label.c_str(), state.time_basis == clock)) {
      state.time_basis = clock;
      // Points hold the UTC instant and the recorded offset, so a change of clock needs no new
      // walk. A note at 23:30 UTC with an offset of +60 minutes moves from one day to the next
      // between the two clocks.
      rebin_timeline(state);
    }
  }
  ui::add_wrapped_text(time_basis_caveat(state.time_basis), 10.5f, palette.secondary_text);
  ui::add_wrapped_text(source_explanation(state.date_basis), 10.5f, palette.secondary_text);

  caption(palette, "Zoom", 10.5f);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  // The "##" hides the label and leaves it as the ID. Zoom affects only the geometry, so moving
  // the slider bins nothing again. A value typed in with Ctrl+click can fall outside the slider's
  // range, which is why the readers of zoom raise it to at least 1.
  ImGui::SliderFloat("##tl_zoom", &state.zoom, 1.0f, 12.0f, "%.1f");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Widen the chart so dense bins can be told apart and clicked. A year of daily bins in one pane is "
                      "hairlines.");
  }
  std::uint64_t tallest = 0;
  std::size_t bursts = 0;
  for (const HistogramBin& bin : histogram.bins) {
    tallest = std::max<std::uint64_t>(tallest, bin.notes.size());
    bursts += bin.above_2_sd ? 1 : 0;
  }
  ImGui::SameLine();
  ui::add_text(fmt::format("{:.1f}x - {} bins, tallest {} notes", std::max(state.zoom, 1.0f), histogram.bins.size(),
                           tallest),
               10, palette.secondary_text);

  std::optional<TimelineBar> clicked;
  // The child window scrolls sideways once zoom makes the chart wider than the pane. The 24 extra
  // points hold the gap under the chart and the scroll bar, so no vertical scrolling is needed for
  // them.
  ImGui::BeginChild("##tl_scroll", ImVec2(0, kTickOverhang + kChartHeight + 24), false, ImGuiWindowFlags_HorizontalScrollbar);
  clicked = paint_timeline_histogram(palette, histogram.bins, state.zoom);
  // ImGui requires EndChild whatever BeginChild returned, so its result is not tested.
  ImGui::EndChild();
  if (bursts > 0) {
    ui::add_wrapped_text(fmt::format("{} bins more than 2 standard deviations above the mean, shown in amber. A burst "
                                     "is a lead, not a finding.",
                                     bursts),
                         palette.text_body, palette.warning);
  }
  ui::add_text("Click a bar to filter the note list to that period.", 10.5f, palette.secondary_text);
  draw_export(palette, state, input);
  return clicked;
}

}  // namespace correspondence
