#pragma once
// The About window's state and what its buttons and the jobs' answers do to it, without the
// toolkit: the window (ui/about) draws from this state and calls these functions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shared/channel.hpp"
#include "shared/settings.hpp"
#include "support/jobs.hpp"

namespace support {

// How the window reaches outside itself; tests replace each of them.
struct AboutEffects {
  Wake wake;                                                 // a new frame, from any thread
  std::function<base::Status<>(std::string_view url)> open_url;
  Relaunch relaunch;                                         // after Started
  std::function<void(int status)> exit_process;              // ends the program at once
};

// The real effects: no wake until the window installs one, the browser through xdg-open, the
// relaunch of the installed program, and a quick exit.
AboutEffects make_about_effects();

inline constexpr std::uint8_t kNoRequestOutcome = 2;
inline constexpr std::uint8_t kNoInstallOutcome = 3;

struct AboutState {
  std::optional<shared::Receiver<UpdateCheckOutcome>> update_check_channel;
  std::optional<shared::Receiver<InstallResult>> install_channel;
  std::optional<shared::Receiver<PostOutcome>> feature_request_channel;
  std::string request_email;
  std::string request_text;
  shared::Settings settings;  // the run's only copy; written back whole when it changes
  std::optional<UpdateCheckOutcome> update_outcome;
  bool open = false;
  bool checking = false;
  bool installing = false;
  bool request_form_open = false;
  bool sending = false;
  bool why_requested = false;
  bool show_why_pill = true;
  std::uint8_t request_outcome = kNoRequestOutcome;  // a PostOutcome, or none
  std::uint8_t install_outcome = kNoInstallOutcome;  // an InstallOutcome, or none
  bool timezone_list_open = false;
  AboutEffects effects = make_about_effects();
};

// Takes the install job's answer, every frame whether the window is open or not: Started starts
// the installed program and ends this one with status 0; when the new program cannot be started
// the previous file is back in place and the outcome becomes Failed. A channel closed without an
// answer counts as Failed.
void poll_install_channel(AboutState& state);

// Takes the update check's and the feature request's answers (while the window is open). A
// channel closed without an answer gives the job's failure outcome.
void poll_about_channels(AboutState& state);

// Seconds until the window should draw again while a check or a send runs; none otherwise.
std::optional<double> about_repaint_interval(const AboutState& state);

// The buttons. The jobs get copies of the product id and version.
void start_update_check(AboutState& state, std::string_view product_id, std::string_view version);
void start_update_install(AboutState& state, std::string_view product_id, std::string_view version);
bool can_submit_feature_request(const AboutState& state);
void submit_feature_request(AboutState& state, std::string_view product_id, std::string_view version);
void open_request_form(AboutState& state);
void cancel_request_form(AboutState& state);

// "https://{web_host}/pages/tools.html", or none (logged) when web_host is not usable.
std::optional<std::string> product_page_url(const shared::Settings& settings);
void open_product_page(AboutState& state);

// The weekly opt-in: stored and written at once; a failed write keeps the value for the run.
void set_check_updates_weekly(AboutState& state, bool on);

// The display time zone choices, in display order.
struct TimezoneChoice {
  std::string_view label;
  std::string_view id;  // empty: the system's local zone
};
const std::array<TimezoneChoice, 19>& display_timezone_choices();

// The row shown as current for the stored value: absent or empty is "System local (auto-detect)";
// a stored id names its row; anything else is shown as "UTC" with no row current.
struct CurrentTimezone {
  std::string_view label;
  std::optional<std::size_t> row;
};
CurrentTimezone current_timezone(const std::optional<std::string>& stored);

// Stores the row's id (present even when empty), writes the settings and closes the list.
void choose_timezone(AboutState& state, std::size_t row);

// The support address as the texts name it, or "Tarnwick support" when none is set.
std::string support_address(const shared::Settings& settings);

}  // namespace support
