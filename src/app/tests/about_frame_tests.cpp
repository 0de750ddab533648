// The About window inside the program's frame: an install's answer is taken even while the window
// is closed, the pill's request lasts one frame, and a first check without settings fails quietly.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "harness/gui_harness.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using gui_test::find_item;

// Runs the whole App on the GUI harness, with the effects that would end or restart the process
// replaced by recorders. Tests set state in `app_.about` or click by text, draw frames, then check
// what was recorded.
class AboutFrame : public ::testing::Test {
 protected:
  AboutFrame() : app_(app::App::create(dialogs_)) {
    app_.about.effects.exit_process = [this](int status) { exit_status_ = status; };
    app_.about.effects.relaunch = [this](const support::InstalledProgram&) -> base::Status<> {
      ++relaunches_;
      return base::Done{};
    };
    frame();
  }
  std::function<void()> body() {
    return [this] { app_.update({}); };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(std::string_view text) {
    // A text that is not found fails the expectation but does not stop the test; the last trace is
    // returned instead.
    const auto clicked = harness_.click_text(text, body());
    EXPECT_TRUE(clicked.has_value()) << text;
    return clicked ? clicked->get() : harness_.last();
  }

  // Members are built in this order: the scratch home and the dialogs must stand before `app_`,
  // which is created with the dialogs.
  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
  std::optional<int> exit_status_;
  int relaunches_ = 0;
};

TEST_F(AboutFrame, AStartedInstallHandsOverWhileTheWindowIsClosed) {
  auto [tx, rx] = shared::make_channel<support::InstallResult>();
  app_.about.install_channel = std::move(rx);
  app_.about.installing = true;
  ASSERT_FALSE(app_.about.open);
  // The channel is still empty, so this frame must not relaunch; the answer sent below is taken by
  // the next one.
  frame();
  EXPECT_EQ(relaunches_, 0);
  tx.send({support::InstallOutcome::Started, support::InstalledProgram{"/opt/t/program", "/opt/t/program.previous"}});
  frame();
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(exit_status_, 0);
}

TEST_F(AboutFrame, ThePillsRequestLastsOneFrame) {
  click("About");
  ASSERT_TRUE(app_.about.open);
  frame();
  click("Why this is a forensic tool");
  EXPECT_FALSE(app_.about.why_requested);  // the shell clears it right after the window
  EXPECT_TRUE(app_.about.open);
}

TEST_F(AboutFrame, WithoutSettingsTheCheckFailsAndTheWindowSaysSo) {
  click("About");
  frame();
  click("CHECK FOR UPDATES");
  // Each pass sleeps 10 ms and draws a frame, as the check's answer is taken within a frame. After
  // 200 passes, about two seconds, the wait ends and the expectation below decides.
  for (int i = 0; i < 200 && app_.about.checking; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_NE(find_item(frame(), "⚠ Could not check for updates. Try again in a moment, or open the downloads page "
                               "directly."),
            nullptr);
  // A failed check must leave the program running, so no exit was recorded.
  EXPECT_EQ(exit_status_, std::nullopt);
}

}  // namespace
