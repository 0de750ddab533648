#include "ui/theme.hpp"

#include <imgui.h>

namespace ui {

ImVec4 to_imvec4(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

unsigned int to_imu32(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void apply_visuals(ImGuiStyle& style, Theme theme) {
  const Palette p = make_palette(theme);
  const Color transparent{0, 0, 0, 0};

  // Spacing. Frames are padded so that an interactive widget with body text is 28 points high.
  style.ItemSpacing = ImVec2(8, 4);
  style.FramePadding = ImVec2(12, (kMinimumWidgetHeight - p.text_body) / 2);
  style.IndentSpacing = 16;

  // Widget outlines and corners.
  style.FrameRounding = p.radius_small;
  style.FrameBorderSize = 1;
  style.GrabRounding = p.radius_small;
  style.TabRounding = p.radius_small;
  style.WindowRounding = p.radius_medium;
  style.WindowBorderSize = 1;
  style.PopupRounding = p.radius_medium;
  style.PopupBorderSize = 1;
  style.ChildRounding = 0;
  style.ChildBorderSize = 1;
  style.ScrollbarRounding = p.radius_small;

  ImVec4* c = style.Colors;
  auto set = [&](ImGuiCol_ which, Color color) { c[which] = to_imvec4(color); };
  set(ImGuiCol_Text, p.text);
  set(ImGuiCol_TextDisabled, p.muted_text);
  set(ImGuiCol_WindowBg, p.raised_surface);
  set(ImGuiCol_ChildBg, transparent);
  set(ImGuiCol_PopupBg, p.raised_surface);
  set(ImGuiCol_Border, p.border);
  set(ImGuiCol_BorderShadow, transparent);
  // Text fields use the extreme background; hovered and pressed follow the widget states.
  set(ImGuiCol_FrameBg, p.background);
  set(ImGuiCol_FrameBgHovered, p.border);
  set(ImGuiCol_FrameBgActive, p.accent_soft);
  set(ImGuiCol_TitleBg, p.surface);
  set(ImGuiCol_TitleBgActive, p.raised_surface);
  set(ImGuiCol_TitleBgCollapsed, p.surface);
  set(ImGuiCol_MenuBarBg, p.surface);
  set(ImGuiCol_ScrollbarBg, p.background);
  set(ImGuiCol_ScrollbarGrab, p.strong_border);
  set(ImGuiCol_ScrollbarGrabHovered, p.muted_text);
  set(ImGuiCol_ScrollbarGrabActive, p.accent);
  set(ImGuiCol_CheckMark, p.accent);
  set(ImGuiCol_SliderGrab, p.accent);
  set(ImGuiCol_SliderGrabActive, p.accent_hover);
  // Buttons: inactive transparent, hovered border fill, pressed soft accent.
  set(ImGuiCol_Button, transparent);
  set(ImGuiCol_ButtonHovered, p.border);
  set(ImGuiCol_ButtonActive, p.accent_soft);
  // Selection and open items.
  set(ImGuiCol_Header, p.accent_soft);
  set(ImGuiCol_HeaderHovered, p.border);
  set(ImGuiCol_HeaderActive, p.accent_soft);
  set(ImGuiCol_Separator, p.border);
  set(ImGuiCol_SeparatorHovered, p.strong_border);
  set(ImGuiCol_SeparatorActive, p.accent);
  set(ImGuiCol_ResizeGrip, p.border);
  set(ImGuiCol_ResizeGripHovered, p.strong_border);
  set(ImGuiCol_ResizeGripActive, p.accent);
  set(ImGuiCol_Tab, p.surface);
  set(ImGuiCol_TabHovered, p.border);
  set(ImGuiCol_TabActive, p.raised_surface);
  set(ImGuiCol_TabUnfocused, p.surface);
  set(ImGuiCol_TabUnfocusedActive, p.raised_surface);
  set(ImGuiCol_PlotLines, p.accent);
  set(ImGuiCol_PlotLinesHovered, p.accent_hover);
  set(ImGuiCol_PlotHistogram, p.accent);
  set(ImGuiCol_PlotHistogramHovered, p.accent_hover);
  set(ImGuiCol_TableHeaderBg, p.surface);
  set(ImGuiCol_TableBorderStrong, p.strong_border);
  set(ImGuiCol_TableBorderLight, p.border);
  set(ImGuiCol_TableRowBg, transparent);
  set(ImGuiCol_TableRowBgAlt, p.surface);
  set(ImGuiCol_TextSelectedBg, p.accent_soft);
  set(ImGuiCol_DragDropTarget, p.accent);
  set(ImGuiCol_NavHighlight, p.accent);
  set(ImGuiCol_NavWindowingHighlight, p.accent);
}

}  // namespace ui
