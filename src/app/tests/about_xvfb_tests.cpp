// The About window in the real window under a virtual X server: one screenshot per state of the
// UPDATES section, one of the open time zone list and one of the list with its last zone chosen,
// saved in build/screenshots.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_window.hpp"
#include "support/window_screenshot.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "ui/draw_trace.hpp"
#include "ui/palette.hpp"

namespace {

using support::InstallOutcome;
using support::UpdateCheckOutcome;

struct Shot {
  std::string name;
  std::function<void(ui::AboutState&)> prepare;
};

TEST(AboutWindowXvfb, ScreenshotsOfEachState) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = test_support::screenshot_dir();
  const UpdateCheckOutcome newer{UpdateCheckOutcome::Kind::NewerVersion, "1.2.90"};
  const std::vector<Shot> shots = {
      {"about-up-to-date", [](ui::AboutState& s) { s.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::UpToDate, ""}; }},
      {"about-check-failed", [](ui::AboutState& s) { s.update_outcome = UpdateCheckOutcome{}; }},
      {"about-checking", [](ui::AboutState& s) { s.checking = true; }},
      {"about-newer-version", [&](ui::AboutState& s) {
         s.checking = false;
         s.update_outcome = newer;
       }},
      {"about-installing", [](ui::AboutState& s) { s.installing = true; }},
      {"about-install-failed", [](ui::AboutState& s) {
         s.installing = false;
         s.install_outcome = static_cast<std::uint8_t>(InstallOutcome::Failed);
       }},
      {"about-install-refused", [](ui::AboutState& s) {
         s.install_outcome = static_cast<std::uint8_t>(InstallOutcome::Refused);
       }},
      {"about-timezone-list", [](ui::AboutState& s) {
         s.update_outcome.reset();
         s.settings.display_timezone = "Europe/Paris";
         s.timezone_list_open = true;
       }},
  };
  std::vector<test_support::Screenshot> taken;
  constexpr int kFramesPerShot = 4;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    app.about.open = true;
    const int step = frame / kFramesPerShot;
    if (step >= static_cast<int>(shots.size())) return false;
    if (frame % kFramesPerShot == 0) shots[static_cast<std::size_t>(step)].prepare(app.about);
    if (frame % kFramesPerShot == kFramesPerShot - 1) {
      taken.push_back(test_support::capture(dir / (shots[static_cast<std::size_t>(step)].name + ".png")));
    }
    return true;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_EQ(taken.size(), shots.size());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(taken[i].width, 1280);
    EXPECT_TRUE(std::filesystem::exists(dir / (shots[i].name + ".png"))) << shots[i].name;
  }
  // The open list hides part of the window beneath it: the two shots differ.
  EXPECT_NE(taken.back().rgba, taken[taken.size() - 2].rgba);
}

// The last zone of the list chosen: opened at 1280 x 800, the list ends above the window's bottom
// edge and shows the chosen zone, marked, inside its scrolled rows (read from the frame's trace).
// The field, the list's frame and its unmarked rows are filled with the surface colour.
TEST(AboutWindowXvfb, TheListShowsItsLastZoneChosen) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  ui::DrawTrace trace;
  std::optional<ui::TracedItem> chosen, field, unmarked;
  test_support::Screenshot shot;
  ui::Theme theme = ui::Theme::Dark;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    app.about.open = true;
    if (frame == 2) {
      app.about.settings.display_timezone = "Pacific/Auckland";
      app.about.timezone_list_open = true;
    }
    if (frame == 5) ui::set_draw_trace(&trace);
    if (frame == 6) {
      theme = app.theme;
      for (const ui::TracedItem& item : trace.items) {
        if (item.text == "New Zealand - Auckland" && item.width > 300 && item.width < 360) chosen = item;
        if (item.text == "New Zealand - Auckland" && item.width == 360) field = item;
        if (item.text == "Singapore" && item.width > 300 && item.width < 360) unmarked = item;
      }
      shot = test_support::capture(test_support::screenshot_dir() / "about-timezone-last-zone.png");
      ui::set_draw_trace(nullptr);
      return false;
    }
    return true;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->color, ui::make_palette(theme).accent_hover);
  EXPECT_GE(chosen->y, chosen->clip_top);
  EXPECT_LE(chosen->y + chosen->height, chosen->clip_bottom);
  EXPECT_LE(chosen->clip_bottom, 800);

  // Away from their texts: the field right of its label, the unmarked row right of its label, and
  // the list's 4-point margin left of that row.
  ASSERT_TRUE(field.has_value());
  ASSERT_TRUE(unmarked.has_value());
  const ui::Color surface = ui::make_palette(theme).surface;
  const std::array<int, 3> expected{surface.r, surface.g, surface.b};
  const std::pair<const char*, std::array<int, 3>> fills[] = {
      {"field", shot.at(static_cast<int>(field->x + 250), static_cast<int>(field->y + 5))},
      {"unmarked row", shot.at(static_cast<int>(unmarked->x + 300), static_cast<int>(unmarked->y + unmarked->height / 2))},
      {"list frame", shot.at(static_cast<int>(unmarked->x - 2), static_cast<int>(unmarked->y + unmarked->height / 2))},
  };
  for (const auto& [where, pixel] : fills) EXPECT_EQ(pixel, expected) << where;
}

}  // namespace
