#pragma once
// The TIMELINE panel: the choices of date source, bin size and clock, the walk's progress, the
// histogram chart with its axis and bursts, the carved-candidate chart and the CSV export.
//
// The chart's geometry is a plain function, so that it is checked without a screen.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "correspondence/note_walk.hpp"
#include "correspondence/timeline.hpp"
#include "platform/file_dialogs.hpp"
#include "shared/display_time.hpp"
#include "ui/palette.hpp"

namespace correspondence {

// The chart's width for the available width and zoom, and each bin's slot and bar widths.
struct HistogramGeometry {
  float width = 0;
  float slot = 0;
  float bar_width = 0;
};
HistogramGeometry histogram_geometry(float available_width, std::size_t bins, float zoom);
// A bar's height in a plot of `plot_height` points: at least 1.
float histogram_bar_height(std::uint64_t count, std::uint64_t top, float plot_height);

// A clicked bar: its label and the note positions it holds.
struct TimelineBar {
  std::string label;
  std::vector<std::uint64_t> notes;
};

// Paints the bins as a bar chart (an outlined notice when there are none); returns the bar clicked
// in this frame.
std::optional<TimelineBar> paint_timeline_histogram(const ui::Palette& palette, std::span<const HistogramBin> bins,
                                                    float zoom);

// Everything the panel reads besides its own state.
struct TimelinePanelInput {
  WalkSource source;
  std::span<const CarvedTime> carved;  // the carve tool's decodable modification times
  platform::FileDialogs* dialogs = nullptr;
  std::optional<std::filesystem::path> evidence_path;
  shared::DisplayZone zone;  // the zone the dates of the range are shown in
};

// Draws the panel and starts a walk when the choices ask for one; returns the bar of the note
// chart clicked in this frame. Its Close button clears `open`.
std::optional<TimelineBar> draw_timeline_panel(const ui::Palette& palette, TimelineState& state,
                                               const TimelinePanelInput& input, bool& open);

}  // namespace correspondence
