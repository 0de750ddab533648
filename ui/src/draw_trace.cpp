#include "ui/draw_trace.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "shared/text.hpp"
#include "ui/fonts.hpp"

namespace ui {
namespace {
thread_local DrawTrace* active_trace = nullptr;
}  // namespace

void set_draw_trace(DrawTrace* trace) { active_trace = trace; }

void trace_item(TracedItem item, const ImFont* drawn_with) {
  const bool in_frame = ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->Font != nullptr;
  const ImFont* font = drawn_with != nullptr ? drawn_with : in_frame ? ImGui::GetFont() : nullptr;
  if (active_trace != nullptr && in_frame && ImGui::GetCurrentWindowRead() != nullptr) {
    const ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = draw->GetClipRectMin(), max = draw->GetClipRectMax();
    item.clip_left = min.x;
    item.clip_top = min.y;
    item.clip_right = max.x;
    item.clip_bottom = max.y;
    item.face = first_face(font);
    item.drawn_size = font->FontSize;
    // The faces as the text was drawn: before a character drawn without being asked for is made.
    for (std::size_t pos = 0; pos < item.text.size();) {
      const char32_t c = shared::next_scalar(item.text, pos);
      if (is_drawn_character(c)) item.glyphs.push_back({c, glyph_face(font, c)});
    }
  }
  // Made whether or not a trace records it, for a text drawn without asking first: the trace only
  // watches what is drawn.
  if (font != nullptr) {
    request_glyphs_after_drawing(item.text, font);
    request_glyphs(item.tooltip);
  }
  if (active_trace != nullptr) active_trace->items.push_back(std::move(item));
}

void trace_hover_text(std::string hover_text) {
  request_glyphs(hover_text);
  if (active_trace == nullptr || active_trace->items.empty()) return;
  std::string& tooltip = active_trace->items.back().tooltip;
  if (tooltip.empty()) tooltip = std::move(hover_text);
}

void trace_corner_radius(float radius) {
  if (active_trace == nullptr || active_trace->items.empty()) return;
  active_trace->items.back().corner_radius = radius;
}

void trace_last_item(TracedItem::Kind kind, std::string text, std::string tooltip, Color color,
                     float size) {
  const bool enabled = (ImGui::GetCurrentContext()->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  trace_item(TracedItem{kind, std::move(text), std::move(tooltip), enabled, color, size, min.x, min.y, max.x - min.x,
                        max.y - min.y});
}

std::size_t traced_item_count() { return active_trace != nullptr ? active_trace->items.size() : 0; }

void move_last_traced_item_to(std::size_t position) {
  if (active_trace == nullptr || position >= active_trace->items.size()) return;
  std::rotate(active_trace->items.begin() + static_cast<std::ptrdiff_t>(position), active_trace->items.end() - 1,
              active_trace->items.end());
}

}  // namespace ui
