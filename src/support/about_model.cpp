#include "support/about_model.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/detached_process.hpp"
#include "shared/text.hpp"
#include "support/diagnostics_log.hpp"

namespace support {
namespace {

void write_settings(const shared::Settings& settings) {
  // A failed write is not shown: the value holds for this run.
  static_cast<void>(shared::save_settings(settings));
}

}  // namespace

AboutEffects make_about_effects() {
  AboutEffects effects;
  effects.open_url = [](std::string_view url) { return platform::open_url_in_browser(url); };
  effects.relaunch = [](const InstalledProgram& installed) { return relaunch_installed_program(installed); };
  effects.exit_process = [](int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
  };
  return effects;
}

void poll_install_channel(AboutState& state) {
  std::optional<InstallResult> result =
      take_job_answer(state.install_channel, InstallResult{InstallOutcome::Failed, std::nullopt});
  if (!result) return;
  state.installing = false;
  if (result->outcome == InstallOutcome::Started) {
    if (result->installed && state.effects.relaunch(*result->installed).ok()) {
      state.effects.exit_process(0);
      return;
    }
    result->outcome = InstallOutcome::Failed;
  }
  state.install_outcome = static_cast<std::uint8_t>(result->outcome);
}

void poll_about_channels(AboutState& state) {
  if (auto outcome = take_job_answer(state.update_check_channel,
                                 UpdateCheckOutcome{UpdateCheckOutcome::Kind::CheckFailed, {}})) {
    state.update_outcome = std::move(*outcome);
    state.checking = false;
  }
  poll_install_channel(state);
  if (auto outcome = take_job_answer(state.feature_request_channel, PostOutcome::NotSent)) {
    state.sending = false;
    if (*outcome == PostOutcome::Sent) {
      state.request_email.clear();
      state.request_text.clear();
    }
    state.request_outcome = static_cast<std::uint8_t>(*outcome);
  }
}

std::optional<double> about_repaint_interval(const AboutState& state) {
  if (state.open && (state.checking || state.sending)) return 0.12;
  return std::nullopt;
}

void start_update_check(AboutState& state, std::string_view product_id, std::string_view version) {
  if (state.checking) return;
  auto [sender, receiver] = shared::make_channel<UpdateCheckOutcome>();
  state.update_check_channel = std::move(receiver);
  state.checking = true;
  run_update_check_job(std::move(sender), state.effects.wake, network_settings(state.settings),
                       std::string(product_id), std::string(version));
}

void start_update_install(AboutState& state, std::string_view product_id, std::string_view version) {
  if (state.installing) return;
  auto [sender, receiver] = shared::make_channel<InstallResult>();
  state.install_channel = std::move(receiver);
  state.installing = true;
  run_update_install_job(std::move(sender), state.effects.wake, network_settings(state.settings),
                         std::string(product_id), std::string(version));
}

bool can_submit_feature_request(const AboutState& state) {
  return !state.sending && !shared::trim_unicode_white_space(state.request_text).empty();
}

void submit_feature_request(AboutState& state, std::string_view product_id, std::string_view version) {
  if (!can_submit_feature_request(state)) return;
  auto [sender, receiver] = shared::make_channel<PostOutcome>();
  state.feature_request_channel = std::move(receiver);
  state.sending = true;
  state.request_outcome = kNoRequestOutcome;
  run_feature_request_job(std::move(sender), state.effects.wake, network_settings(state.settings),
                          PostPurpose::FeatureRequest, std::string(product_id), std::string(version),
                          std::string(shared::trim_unicode_white_space(state.request_email)),
                          std::string(shared::trim_unicode_white_space(state.request_text)));
}

void open_request_form(AboutState& state) {
  state.request_form_open = true;
  state.request_outcome = kNoRequestOutcome;
}

void cancel_request_form(AboutState& state) {
  state.request_form_open = false;
  state.request_outcome = kNoRequestOutcome;
}

std::optional<std::string> product_page_url(const shared::Settings& settings) {
  if (!settings.web_host || !is_valid_host(*settings.web_host)) return std::nullopt;
  return "https://" + *settings.web_host + "/pages/tools.html";
}

void open_product_page(AboutState& state) {
  const std::optional<std::string> url = product_page_url(state.settings);
  if (!url) {
    static_cast<void>(configured_host(state.settings.web_host, "web_host", "product-page:"));
    return;
  }
  const auto opened = state.effects.open_url(*url);
  if (!opened.ok()) append_diagnostics_log("product-page: " + opened.error());
}

void set_check_updates_weekly(AboutState& state, bool on) {
  state.settings.check_updates_weekly = on;
  write_settings(state.settings);
}

const std::array<TimezoneChoice, 19>& display_timezone_choices() {
  static const std::array<TimezoneChoice, 19> kChoices = {{
      {"UTC", "UTC"},
      {"System local (auto-detect)", ""},
      {"Pacific - Los Angeles (PST/PDT)", "America/Los_Angeles"},
      {"Pacific - Vancouver", "America/Vancouver"},
      {"Mountain - Denver (MST/MDT)", "America/Denver"},
      {"Central - Chicago (CST/CDT)", "America/Chicago"},
      {"Eastern - New York (EST/EDT)", "America/New_York"},
      {"Eastern - Toronto", "America/Toronto"},
      {"Atlantic - Halifax", "America/Halifax"},
      {"UTC - London (GMT/BST)", "Europe/London"},
      {"Central Europe - Paris (CET/CEST)", "Europe/Paris"},
      {"Eastern Europe - Helsinki", "Europe/Helsinki"},
      {"Israel - Jerusalem", "Asia/Jerusalem"},
      {"India - Kolkata (IST)", "Asia/Kolkata"},
      {"Singapore", "Asia/Singapore"},
      {"Hong Kong", "Asia/Hong_Kong"},
      {"Japan - Tokyo (JST)", "Asia/Tokyo"},
      {"Australia - Sydney (AEST/AEDT)", "Australia/Sydney"},
      {"New Zealand - Auckland", "Pacific/Auckland"},
  }};
  return kChoices;
}

CurrentTimezone current_timezone(const std::optional<std::string>& stored) {
  const auto& choices = display_timezone_choices();
  const std::string_view id = stored ? std::string_view(*stored) : std::string_view();
  for (std::size_t row = 0; row < choices.size(); ++row) {
    if (choices[row].id == id) return {choices[row].label, row};
  }
  return {"UTC", std::nullopt};
}

void choose_timezone(AboutState& state, std::size_t row) {
  const auto& choices = display_timezone_choices();
  if (row >= choices.size()) return;
  state.settings.display_timezone = std::string(choices[row].id);
  write_settings(state.settings);
  state.timezone_list_open = false;
}

std::string support_address(const shared::Settings& settings) {
  if (settings.support_email && !shared::trim_unicode_white_space(*settings.support_email).empty()) {
    return *settings.support_email;
  }
  return "Tarnwick support";
}

}  // namespace support
