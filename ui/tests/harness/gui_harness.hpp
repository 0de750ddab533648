#pragma once
// Frames of the toolkit without a screen: a context with its font atlas built in memory, a fixed
// display size and scripted mouse and keyboard input. Each frame is drawn without a renderer and
// recorded through the widgets' draw trace, so tests read the texts, buttons and enabled states a
// frame showed and click what a user would click.

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>

#include "ui/draw_trace.hpp"

namespace gui_test {

class GuiHarness {
 public:
  explicit GuiHarness(ImVec2 display_size = ImVec2(1280, 800));
  ~GuiHarness();
  GuiHarness(const GuiHarness&) = delete;
  GuiHarness& operator=(const GuiHarness&) = delete;

  // Runs one frame with the input set so far and returns what it drew.
  const ui::DrawTrace& frame(const std::function<void()>& body);

  // The pointer at a position for the following frames, or unknown (outside the window).
  void move_mouse(float x, float y);
  void mouse_leaves();
  // The left button held down (or released) from the next frame on.
  void set_left_button(bool down);

  // Moves to the centre of the item, then presses and releases the left button over it: three
  // frames, the last of which reports the click. Returns the last frame's trace.
  const ui::DrawTrace& click(const ui::TracedItem& item, const std::function<void()>& body);
  // Clicks the first item of the last frame whose text (or hover text) is `text`. Without one, no
  // frame runs and nullopt comes back, for the caller to report.
  std::optional<std::reference_wrapper<const ui::DrawTrace>> click_text(std::string_view text,
                                                                        const std::function<void()>& body);

  // Holds a key down during the next frame only.
  void press_key(ImGuiKey key);
  // Turns the mouse wheel by `lines` (negative: towards the end) during the next frame only.
  void turn_wheel(float lines) { pending_wheel_ = lines; }

  // Runs frames until `done` holds (a worker has answered), at most about two seconds, with a short
  // pause after each; returns whether it held.
  bool frames_until(const std::function<void()>& body, const std::function<bool()>& done);

  const ui::DrawTrace& last() const { return trace_; }

  // Whether frames are recorded (on by default); benchmarks turn it off to time drawing alone.
  void record_draws(bool on) { recording_ = on; }

 private:
  ImGuiContext* context_ = nullptr;
  ui::DrawTrace trace_;
  std::optional<ImGuiKey> pending_key_;
  float pending_wheel_ = 0;
  bool recording_ = true;
};

// Fails the running test for each item of the trace drawn in a font of another size than the one
// its view asked for. Every frame of the harness is checked, so every view's tests check it.
void expect_drawn_at_asked_sizes(const ui::DrawTrace& trace);

// The first item of the trace whose text (or, failing that, whose hover text) equals `text`.
const ui::TracedItem* find_item(const ui::DrawTrace& trace, std::string_view text);
const ui::TracedItem* find_by_tooltip(const ui::DrawTrace& trace, std::string_view tooltip);

// The shared font atlas of the test process, built once.
ImFontAtlas& shared_font_atlas();

}  // namespace gui_test
