#include "harness/gui_harness.hpp"

#include <cfloat>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ui/fonts.hpp"

namespace gui_test {

ImFontAtlas& shared_font_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* built = new ImFontAtlas();  // lives for the whole test process
    ui::install_fonts(*built);
    return built;
  }();
  return *atlas;
}

GuiHarness::GuiHarness(ImVec2 display_size) {
  context_ = ImGui::CreateContext(&shared_font_atlas());
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

GuiHarness::~GuiHarness() {
  ui::set_draw_trace(nullptr);
  ImGui::DestroyContext(context_);
}

const ui::DrawTrace& GuiHarness::frame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (pending_key_) io.KeysDown[*pending_key_] = true;
  io.MouseWheel += pending_wheel_;
  pending_wheel_ = 0;
  trace_.items.clear();
  ui::update_font_atlas(io);  // with the characters the last frame asked for, and those typed since
  ui::set_draw_trace(recording_ ? &trace_ : nullptr);
  ImGui::NewFrame();
  body();
  ImGui::Render();
  ui::set_draw_trace(nullptr);
  expect_drawn_at_asked_sizes(trace_);
  if (pending_key_) {
    io.KeysDown[*pending_key_] = false;
    pending_key_.reset();
  }
  return trace_;
}

void GuiHarness::move_mouse(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

void GuiHarness::mouse_leaves() { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

const ui::DrawTrace& GuiHarness::click(const ui::TracedItem& item, const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  move_mouse(item.x + item.width / 2, item.y + item.height / 2);
  frame(body);
  set_left_button(true);
  frame(body);
  set_left_button(false);
  return frame(body);
}

std::optional<std::reference_wrapper<const ui::DrawTrace>> GuiHarness::click_text(
    std::string_view text, const std::function<void()>& body) {
  const ui::TracedItem* item = find_item(trace_, text);
  if (item == nullptr) return std::nullopt;
  // The click's frames replace the trace the item lives in.
  const ui::TracedItem copy = *item;
  return std::cref(click(copy, body));
}

void GuiHarness::set_left_button(bool down) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[0] = down;
}

void GuiHarness::press_key(ImGuiKey key) { pending_key_ = key; }

bool GuiHarness::frames_until(const std::function<void()>& body, const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    frame(body);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

void expect_drawn_at_asked_sizes(const ui::DrawTrace& trace) {
  for (const ui::TracedItem& item : trace.items) {
    if (item.size > 0 && !item.text.empty()) {
      EXPECT_EQ(item.drawn_size, item.size) << "\"" << item.text << "\" asked for " << item.size << " points";
    }
  }
}

const ui::TracedItem* find_item(const ui::DrawTrace& trace, std::string_view text) {
  for (const ui::TracedItem& item : trace.items) {
    if (item.text == text) return &item;
  }
  return find_by_tooltip(trace, text);
}

const ui::TracedItem* find_by_tooltip(const ui::DrawTrace& trace, std::string_view tooltip) {
  for (const ui::TracedItem& item : trace.items) {
    if (!item.tooltip.empty() && item.tooltip == tooltip) return &item;
  }
  return nullptr;
}

}  // namespace gui_test
