#include "search/panel_controls.hpp"

#include <imgui_internal.h>

#include "ui/draw_trace.hpp"
#include "ui/theme.hpp"

namespace search {

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

}  // namespace

bool edit_text(const char* id, std::string& text, ImVec2 size, bool multiline, const char* hint,
               ImGuiInputTextFlags flags, const ui::Palette& palette) {
  flags |= ImGuiInputTextFlags_CallbackResize;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool result = false;
  if (multiline) {
    result = ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, flags, resize_string, &text);
  } else {
    ImGui::SetNextItemWidth(size.x);
    result = ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
  }
  if (text.empty() && hint != nullptr && !ImGui::IsItemActive()) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + padding.x, at.y + padding.y), ui::to_imu32(palette.muted_text),
                                        hint);
  }
  ui::trace_last_item(ui::TracedItem::Kind::Text, text, hint != nullptr ? hint : "", palette.text, 12);
  return result;
}

bool button(const char* caption, const char* hover_text, bool enabled) {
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
  const bool changed = ImGui::Checkbox(label, &value);
  ui::trace_last_item(ui::TracedItem::Kind::Button, label, hover_text != nullptr ? hover_text : "", {}, 12);
  if (hover_text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  return changed;
}

bool radio(const char* label, bool active) {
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
