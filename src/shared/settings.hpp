#pragma once
// settings.ini in the application data folder: key=value lines, no sections.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
};

// The per-user application data folder "Tarnwick" (not created here).
std::filesystem::path resolve_app_data_dir();

// Reads resolve_app_data_dir()/settings.ini; any read problem gives the defaults.
Settings load_settings();

// The settings held in one settings.ini text; malformed lines are skipped.
Settings parse_settings(std::string_view text);

}  // namespace shared
