#include "search/panel_controls.hpp"

#include <imgui_internal.h>

#include "ui/draw_trace.hpp"
#include "ui/theme.hpp"

namespace search {

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

bool button(const char* caption, const char* hover_text, bool enabled) {
  ui::wrap_if_past_edge(ui::button_width(caption));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(caption);
  ImGui::EndDisabled();
  ui::trace_last_item(ui::TracedItem::Kind::Button, caption, hover_text != nullptr ? hover_text : "", {}, 12);
  if (hover_text != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", hover_text);
  }
  return clicked && enabled;
}

bool checkbox(const char* label, bool& value, const char* hover_text) {
  ui::wrap_if_past_edge(ui::checkbox_width(label));
  const bool changed = ImGui::Checkbox(label, &value);
  ui::trace_last_item(ui::TracedItem::Kind::Button, label, hover_text != nullptr ? hover_text : "", {}, 12);
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  return changed;
}

bool radio(const char* label, bool active) {
  ui::wrap_if_past_edge(ui::checkbox_width(label));
  const bool clicked = ImGui::RadioButton(label, active);
  ui::trace_last_item(ui::TracedItem::Kind::Button, label, active ? "selected" : "", {}, 12);
  return clicked;
}

void vertical_separator(float spacing) {
  ImGui::SameLine(0, spacing);
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine(0, spacing);
}

}  // namespace search
