#include <gtest/gtest.h>

#include <optional>

#include "harness/gui_harness.hpp"
#include "ui/list_keys.hpp"

namespace {

TEST(ListKeys, KeysMoveTheSelectionAndEnterNeedsOne) {
  gui_test::GuiHarness harness;
  std::optional<std::size_t> selection;
  std::size_t count = 20;
  ui::ListKeyOutcome outcome;
  const auto frame = [&](std::optional<ImGuiKey> key) {
    if (key) harness.press_key(*key);
    harness.frame([&] {
      ImGui::Begin("list");
      outcome = ui::navigate_list_by_keys(selection, count);
      ImGui::End();
    });
  };

  frame(ImGuiKey_Enter);  // no selection: Enter counts for nothing
  EXPECT_FALSE(outcome.enter_pressed);
  frame(ImGuiKey_End);
  EXPECT_EQ(selection, 19u);
  EXPECT_TRUE(outcome.selection_changed);
  frame(ImGuiKey_PageUp);
  EXPECT_EQ(selection, 4u);
  frame(ImGuiKey_Home);
  EXPECT_EQ(selection, 0u);
  frame(ImGuiKey_UpArrow);
  EXPECT_EQ(selection, 0u);
  EXPECT_FALSE(outcome.selection_changed);
  frame(ImGuiKey_Enter);
  EXPECT_TRUE(outcome.enter_pressed);

  // The list shrank under the selection: it lands on the last row.
  selection = 30;
  frame(std::nullopt);
  EXPECT_EQ(selection, 19u);
  EXPECT_TRUE(outcome.selection_changed);
  count = 0;
  frame(ImGuiKey_DownArrow);
  EXPECT_EQ(selection, std::nullopt);
}

TEST(ListKeys, TypingInATextFieldMovesNothing) {
  gui_test::GuiHarness harness;
  std::optional<std::size_t> selection = 3;
  char buffer[16] = {};
  const auto frame = [&] {
    harness.frame([&] {
      ImGui::Begin("list");
      ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##filter", buffer, sizeof(buffer));
      ui::navigate_list_by_keys(selection, 10);
      ImGui::End();
    });
  };
  frame();
  frame();
  harness.press_key(ImGuiKey_DownArrow);
  frame();
  EXPECT_EQ(selection, 3u);
}

}  // namespace
