#pragma once
// settings.ini in the application data folder: key=value lines, no sections.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shared {

// A public RFC 3161 time-stamp authority.
inline constexpr std::string_view kDefaultTimestampAuthorityUrl = "https://freetsa.org/tsr";

struct Settings {
  bool check_updates_weekly = false;
  std::optional<std::string> last_check;
  std::optional<std::string> display_timezone;
  // Where the trusted code-signing roots (and their revocation lists) are: a PEM file or a folder
  // prepared with `openssl rehash`. Unset, no Authenticode signature is trusted.
  std::optional<std::string> authenticode_trust_store;
  // Where RFC 3161 time-stamp queries for sealed custody segments are POSTed, used as given.
  std::string timestamp_authority_url{kDefaultTimestampAuthorityUrl};

  // Where the network features go. Nothing is built in: unset, nothing is sent.
  std::optional<std::string> web_host;           // feature requests, reports, product page (host[:port])
  std::optional<std::string> download_host;      // version text and update downloads (host[:port])
  std::optional<std::string> support_email;      // named by the texts that point the examiner to support
  std::optional<std::string> update_public_key;  // Base64 of the Ed25519 key that signs update checksums
};

// The per-user application data folder "Tarnwick" (not created here).
std::filesystem::path resolve_app_data_dir();

// Reads resolve_app_data_dir()/settings.ini; any read problem gives the defaults.
Settings load_settings();

// The settings held in one settings.ini text; malformed lines are skipped.
Settings parse_settings(std::string_view text);

// The settings.ini text written for `settings` over the file's current text: the three lines the
// program changes come first ("check_updates_weekly=true|false", then "last_check=" and
// "display_timezone=" when present), followed by every other line of `existing` in order, byte
// for byte. Earlier lines for the three keys are dropped.
std::string render_settings_file(const Settings& settings, std::string_view existing);

// Rewrites resolve_app_data_dir()/settings.ini with render_settings_file through a temporary file
// that is synced and renamed over it, so a failed write leaves the previous file whole. A file
// that exists but cannot be read is left alone and its error returned.
base::Status<std::string> save_settings(const Settings& settings);

}  // namespace shared
