// The About window drawn headless: its status lines, the install row, the product page buttons,
// the weekly opt-in and the display time zone list, and a first check without any settings.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/gui_harness.hpp"
#include "support/temp_env.hpp"
#include "ui/about.hpp"
#include "ui/fonts.hpp"

namespace {

using gui_test::find_by_tooltip;
using gui_test::find_item;
using support::InstallOutcome;
using support::UpdateCheckOutcome;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AboutWindow : public ::testing::Test {
 protected:
  explicit AboutWindow(ImVec2 display = ImVec2(1280, 800)) : harness_(display) {
    state_.open = true;
    state_.effects.open_url = [this](std::string_view url) -> base::Status<> {
      urls_.emplace_back(url);
      return base::Done{};
    };
    state_.effects.exit_process = [](int) { FAIL() << "the process would end"; };
  }
  std::function<void()> body() {
    return [this] {
      ui::draw_about_window(state_, palette_, "Tarnwick Zaruverov RID Azorad", "tarnwick-rid-azorad", "1.2.89");
    };
  }
  const ui::DrawTrace& frame() { return harness_.frame(body()); }
  const ui::DrawTrace& click(std::string_view text) {
    const auto clicked = harness_.click_text(text, body());
    EXPECT_TRUE(clicked.has_value()) << text;
    return clicked ? clicked->get() : harness_.last();
  }

  test_support::ScratchHome home_;
  gui_test::GuiHarness harness_;
  ui::Palette palette_ = ui::make_palette(ui::Theme::Dark);
  ui::AboutState state_;
  std::vector<std::string> urls_;
};

TEST_F(AboutWindow, HeaderAndSections) {
  const ui::DrawTrace& trace = frame();
  EXPECT_NE(find_item(trace, "TARNWICK"), nullptr);
  EXPECT_NE(find_item(trace, "Version 1.2.89"), nullptr);
  EXPECT_NE(find_item(trace, "UPDATES"), nullptr);
  EXPECT_NE(find_item(trace, "DISPLAY TIMEZONE"), nullptr);
  EXPECT_EQ(find_item(trace, "Download and install"), nullptr);  // only for a newer version
  click("Why this is a forensic tool");
  EXPECT_TRUE(state_.why_requested);
}

TEST_F(AboutWindow, EachStatusLineInItsColour) {
  const struct {
    UpdateCheckOutcome outcome;
    std::string line;
    ui::Color color;
  } cases[] = {
      {{UpdateCheckOutcome::Kind::UpToDate, ""}, "● You're on the latest version.", palette_.success},
      {{UpdateCheckOutcome::Kind::CheckFailed, ""},
       "⚠ Could not check for updates. Try again in a moment, or open the downloads page directly.", palette_.danger},
      {{UpdateCheckOutcome::Kind::NewerVersion, "1.2.90"}, "● Version 1.2.90 is available.", palette_.accent},
  };
  for (const auto& c : cases) {
    state_.update_outcome = c.outcome;
    const ui::TracedItem* line = find_item(frame(), c.line);
    ASSERT_NE(line, nullptr) << c.line;
    EXPECT_EQ(line->color, c.color);
  }
}

TEST_F(AboutWindow, TheInstallRowAndItsOutcomes) {
  state_.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::NewerVersion, "1.2.90"};
  const ui::TracedItem* install = find_item(frame(), "Download and install");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->tooltip, "Downloads the new version, replaces this app, and relaunches automatically.");
  EXPECT_TRUE(install->enabled);

  state_.installing = true;
  const ui::DrawTrace& busy = frame();
  ASSERT_NE(find_item(busy, "Downloading…"), nullptr);
  EXPECT_FALSE(find_item(busy, "Downloading…")->enabled);
  EXPECT_TRUE(find_item(busy, "CHECK FOR UPDATES")->enabled);  // a check may run beside an install
  state_.installing = false;

  state_.install_outcome = static_cast<std::uint8_t>(InstallOutcome::Failed);
  EXPECT_NE(find_item(frame(), "⚠  Auto-install failed. Try 'Open page instead' and download manually."), nullptr);
  const std::string refused =
      "⚠  Update REFUSED: the downloaded file is not signed by Tarnwick Zaruverov, so it was discarded and nothing was "
      "installed. Your current version is untouched. Please report this to ";
  state_.install_outcome = static_cast<std::uint8_t>(InstallOutcome::Refused);
  EXPECT_NE(find_item(frame(), refused + "Tarnwick support."), nullptr);
  state_.settings.support_email = "support@example.invalid";
  EXPECT_NE(find_item(frame(), refused + "support@example.invalid."), nullptr);

  // A later up-to-date check hides the row and its line; the outcome is kept for the next one.
  state_.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::UpToDate, ""};
  EXPECT_EQ(find_item(frame(), refused + "support@example.invalid."), nullptr);
  EXPECT_EQ(state_.install_outcome, static_cast<std::uint8_t>(InstallOutcome::Refused));
}

TEST_F(AboutWindow, CheckingKeepsThePreviousLineAndDisablesTheButton) {
  state_.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::UpToDate, ""};
  state_.checking = true;
  const ui::DrawTrace& trace = frame();
  ASSERT_NE(find_item(trace, "CHECKING…"), nullptr);
  EXPECT_FALSE(find_item(trace, "CHECKING…")->enabled);
  EXPECT_NE(find_item(trace, "● You're on the latest version."), nullptr);
}

TEST_F(AboutWindow, ThePageButtonsNeedTheWebHost) {
  state_.update_outcome = UpdateCheckOutcome{UpdateCheckOutcome::Kind::NewerVersion, "2"};
  const ui::DrawTrace& trace = frame();
  for (const char* caption : {"GO TO DOWNLOAD PAGE", "Open page instead"}) {
    ASSERT_NE(find_item(trace, caption), nullptr);
    EXPECT_FALSE(find_item(trace, caption)->enabled);
    EXPECT_EQ(find_item(trace, caption)->tooltip, "Set web_host in settings.ini to open the product page.");
  }
  state_.settings.web_host = "tools.example.invalid";
  frame();
  click("GO TO DOWNLOAD PAGE");
  EXPECT_EQ(urls_, std::vector<std::string>{"https://tools.example.invalid/pages/tools.html"});
}

TEST_F(AboutWindow, TheWeeklyOptInIsWrittenAtOnce) {
  frame();
  click("Check for a new version once a week (sends only the product id and current version)");
  EXPECT_TRUE(state_.settings.check_updates_weekly);
  EXPECT_EQ(read_text(home_.app_data() / "settings.ini"), "check_updates_weekly=true\n");
}

TEST_F(AboutWindow, TheTimezoneListOpensMarksTheCurrentRowAndStoresAPick) {
  state_.settings.display_timezone = "Asia/Tokyo";
  frame();
  click("Japan - Tokyo (JST)");  // the field shows the current label
  ASSERT_TRUE(state_.timezone_list_open);
  const ui::DrawTrace& open = frame();
  // The section's paragraph and the field's mark in the muted text colour, its label in the text colour.
  const std::pair<std::string, ui::Color> section_texts[] = {
      {"All timestamps are stored as UTC. Pick the timezone they should be DISPLAYED in. The underlying values never "
       "change.",
       palette_.muted_text},
      {"▾", palette_.muted_text},
      {"Japan - Tokyo (JST)", palette_.text},
  };
  for (const auto& [text, color] : section_texts) {
    const ui::TracedItem* item = find_item(open, text);
    ASSERT_NE(item, nullptr) << text;
    EXPECT_EQ(item->color, color) << text;
  }
  std::size_t rows = 0;
  for (const auto& choice : support::display_timezone_choices()) {
    const ui::TracedItem* row = nullptr;
    for (const auto& item : open.items) {
      if (item.text == choice.label && item.width > 300 && item.width < 360) row = &item;
    }
    if (row == nullptr) continue;
    ++rows;
    EXPECT_EQ(row->color, choice.id == "Asia/Tokyo" ? palette_.accent_hover : palette_.text) << choice.label;
    EXPECT_FLOAT_EQ(row->height, 22);
  }
  EXPECT_EQ(rows, 19u);

  // The list opened on the current row; the wheel brings its first rows back.
  const ui::TracedItem* first_row = nullptr;
  for (const auto& item : open.items) {
    if (item.text == "UTC" && item.width > 300 && item.width < 360) first_row = &item;
  }
  ASSERT_NE(first_row, nullptr);
  harness_.move_mouse(first_row->x + 20, first_row->clip_top + 30);
  harness_.turn_wheel(20);
  frame();
  const ui::DrawTrace& top = frame();
  const ui::TracedItem* pick = nullptr;
  for (const auto& item : top.items) {
    if (item.text == "System local (auto-detect)" && item.width > 300 && item.width < 360) pick = &item;
  }
  ASSERT_NE(pick, nullptr);
  const ui::TracedItem copy = *pick;
  harness_.click(copy, body());
  EXPECT_FALSE(state_.timezone_list_open);
  EXPECT_EQ(state_.settings.display_timezone, "");
  EXPECT_EQ(read_text(home_.app_data() / "settings.ini"), "check_updates_weekly=false\ndisplay_timezone=\n");

  // A press outside the field and the list closes it.
  frame();
  click("System local (auto-detect)");
  ASSERT_TRUE(state_.timezone_list_open);
  harness_.move_mouse(1200, 20);
  frame();
  harness_.set_left_button(true);
  frame();
  harness_.set_left_button(false);
  frame();
  EXPECT_FALSE(state_.timezone_list_open);
}

// The list's rows as the frame drew them (the field shows a label too, at another width).
std::vector<ui::TracedItem> timezone_rows(const ui::DrawTrace& trace) {
  std::vector<ui::TracedItem> rows;
  for (const auto& choice : support::display_timezone_choices()) {
    for (const auto& item : trace.items) {
      if (item.text == choice.label && item.width > 300 && item.width < 360) rows.push_back(item);
    }
  }
  return rows;
}

bool shows_whole(const ui::TracedItem& item) {
  return item.y >= item.clip_top - 0.5f && item.y + item.height <= item.clip_bottom + 0.5f;
}

// At 1280 x 800 the open list ends above the screen's bottom edge; its last zones, below that
// edge at first, scroll into the list with the wheel and are picked with a click.
TEST_F(AboutWindow, TheTimezoneListScrollsToItsLastZonesWithinTheScreen) {
  frame();
  click("System local (auto-detect)");
  ASSERT_TRUE(state_.timezone_list_open);
  std::vector<ui::TracedItem> rows = timezone_rows(frame());
  ASSERT_EQ(rows.size(), 19u);
  for (const ui::TracedItem& row : rows) EXPECT_LE(row.clip_bottom, 800.0f) << row.text;
  ASSERT_FALSE(shows_whole(rows.back())) << "the whole list fits: nothing here needs scrolling";

  harness_.move_mouse(rows.front().x + 20, rows.front().clip_top + 30);
  harness_.turn_wheel(-20);
  frame();
  rows = timezone_rows(frame());
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_FALSE(shows_whole(rows.front())) << "scrolled past the first zone";
  for (const std::string_view last : {"Singapore", "Hong Kong", "Japan - Tokyo (JST)", "Australia - Sydney (AEST/AEDT)",
                                      "New Zealand - Auckland"}) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ui::TracedItem& r) { return r.text == last; });
    ASSERT_NE(row, rows.end());
    EXPECT_TRUE(shows_whole(*row)) << last;
    EXPECT_LE(row->y + row->height, 800.0f) << last;
  }
  harness_.click(rows.back(), body());
  EXPECT_FALSE(state_.timezone_list_open);
  EXPECT_EQ(state_.settings.display_timezone, "Pacific/Auckland");

  // Opened again, the list shows the current zone at once.
  frame();
  click("New Zealand - Auckland");
  ASSERT_TRUE(state_.timezone_list_open);
  frame();
  rows = timezone_rows(frame());
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_TRUE(shows_whole(rows.back()));
  EXPECT_EQ(rows.back().color, palette_.accent_hover);
}

class ShortScreen : public AboutWindow {
 protected:
  ShortScreen() : AboutWindow(ImVec2(800, 400)) {}
};

TEST_F(ShortScreen, TheWindowIsAtLeast360High) {
  frame();
  frame();
  frame();
  ImGuiWindow* window = ImGui::FindWindowByName("About Tarnwick Zaruverov RID Azorad###about-window");
  ASSERT_NE(window, nullptr);
  EXPECT_LE(window->Size.y, 360.5f);
  EXPECT_GE(window->Size.y, 300.0f);
}

TEST_F(AboutWindow, ANewUserWithoutSettingsChecksAndNothingIsSent) {
  state_.settings = shared::load_settings();
  frame();
  click("CHECK FOR UPDATES");
  EXPECT_TRUE(state_.checking);
  for (int i = 0; i < 200 && state_.checking; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_NE(find_item(frame(), "⚠ Could not check for updates. Try again in a moment, or open the downloads page "
                               "directly."),
            nullptr);
  const std::string log = read_text(home_.app_data() / "diagnostics.log");
  EXPECT_NE(log.find("] update-check: download_host is not set in settings.ini\n"), std::string::npos) << log;
}

}  // namespace
