#include "ui/list_keys.hpp"

#include <imgui.h>

#include <algorithm>

namespace ui {
namespace {

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

bool focus_held() { return ImGui::GetIO().WantTextInput || ImGui::IsAnyItemActive(); }

}  // namespace

bool letter_key_pressed(char upper_case_letter) {
  return !focus_held() && ImGui::IsKeyPressed(static_cast<unsigned char>(upper_case_letter), false);
}

bool shift_held() { return ImGui::GetIO().KeyShift; }

NavigationKey read_navigation_key() {
  if (focus_held()) return NavigationKey::None;
  if (pressed(ImGuiKey_DownArrow)) return NavigationKey::Down;
  if (pressed(ImGuiKey_UpArrow)) return NavigationKey::Up;
  if (pressed(ImGuiKey_PageDown)) return NavigationKey::PageDown;
  if (pressed(ImGuiKey_PageUp)) return NavigationKey::PageUp;
  if (pressed(ImGuiKey_Home)) return NavigationKey::Home;
  if (pressed(ImGuiKey_End)) return NavigationKey::End;
  return NavigationKey::None;
}

std::optional<std::size_t> step_list_position(NavigationKey key, std::optional<std::size_t> position,
                                              std::size_t count) {
  if (count == 0 || key == NavigationKey::None) return position;
  const std::size_t last = count - 1;
  if (!position) return key == NavigationKey::End ? last : 0;
  // A position past the end (the list shrank) moves from where it was, then lands on the last row.
  const std::size_t p = *position;
  std::size_t moved = p;
  switch (key) {
    case NavigationKey::Down: moved = p + 1; break;
    case NavigationKey::Up: moved = p == 0 ? 0 : p - 1; break;
    case NavigationKey::PageDown: moved = p + kPageRows; break;
    case NavigationKey::PageUp: moved = p < kPageRows ? 0 : p - kPageRows; break;
    case NavigationKey::Home: moved = 0; break;
    case NavigationKey::End: moved = last; break;
    case NavigationKey::None: break;
  }
  return std::min(moved, last);
}

ListKeyOutcome navigate_list_by_keys(std::optional<std::size_t>& selection, std::size_t count) {
  ListKeyOutcome outcome;
  if (count == 0) {
    selection.reset();
    return outcome;
  }
  const NavigationKey key = read_navigation_key();
  const std::optional<std::size_t> before = selection;
  if (key != NavigationKey::None) selection = step_list_position(key, selection, count);
  if (selection && *selection >= count) selection = count - 1;
  outcome.selection_changed = selection != before;
  outcome.enter_pressed = selection && !focus_held() && pressed(ImGuiKey_Enter);
  return outcome;
}

}  // namespace ui
