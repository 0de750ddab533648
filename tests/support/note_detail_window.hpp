#pragma once
// The toolkit window of the note detail's scrolling area in the real window, for tests that scroll it.

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace test_support {

inline ImGuiWindow* note_detail_window() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("##note_detail") != std::string_view::npos) return window;
  }
  return nullptr;
}

}  // namespace test_support
