#include "ui/about.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

namespace ui {

void draw_product_mark(const Palette& palette, float icon_size, float text_size) {
  constexpr char32_t kProductIcon = 0xE30C;
  ImGui::BeginGroup();
  const float top = ImGui::GetCursorPosY();
  add_text(icon_text(kProductIcon), icon_size, palette.accent, Family::Phosphor);
  // The words sit on the icon's vertical centre.
  const float words_top = top + std::max(0.0f, (icon_size - text_size) / 2);
  ImGui::SameLine(0, palette.space_8);
  ImGui::SetCursorPosY(words_top);
  add_text("TARNWICK", text_size, palette.accent);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosY(words_top);
  add_text(" ZARUVEROV", text_size, palette.text);
  ImGui::EndGroup();
}

void draw_about_window(AboutState& state, const Palette& palette, std::string_view product_name,
                       std::string_view product_id, std::string_view version) {
  const ImVec2 centre(ImGui::GetIO().DisplaySize.x / 2, ImGui::GetIO().DisplaySize.y / 2);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("About##about-window", &state.open, flags)) {
    draw_product_mark(palette, 30, palette.text_title);
    ImGui::Dummy(ImVec2(0, palette.space_8));
    add_text(product_name, palette.text_section, palette.text);
    add_text(std::string(product_id) + " " + std::string(version), palette.text_body, palette.secondary_text);
    ImGui::Dummy(ImVec2(0, palette.space_8));
    add_close_button(state.open);
  }
  ImGui::End();
}

}  // namespace ui
