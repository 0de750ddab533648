#include "shared/settings.hpp"

#include "platform/folders.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"

namespace shared {

std::filesystem::path resolve_app_data_dir() { return platform::app_data_base() / "Tarnwick"; }

Settings parse_settings(std::string_view text) {
  Settings settings;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode_white_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_unicode_white_space(line.substr(0, eq));
    const std::string_view value = trim_unicode_white_space(line.substr(eq + 1));
    if (key == "check_updates_weekly") {
      settings.check_updates_weekly = value == "1" || value == "on" || value == "yes" || value == "true";
    } else if (key == "last_check") {
      settings.last_check = std::string(value);
    } else if (key == "display_timezone") {
      settings.display_timezone = std::string(value);
    } else if (key == "authenticode_trust_store") {
      settings.authenticode_trust_store = std::string(value);
    } else if (key == "timestamp_authority_url") {
      settings.timestamp_authority_url = std::string(value);
    }
  }
  return settings;
}

Settings load_settings() {
  const auto text = read_whole_file(resolve_app_data_dir() / "settings.ini", 1 << 20);
  if (!text.ok() || !is_valid_utf8(*text)) return {};
  return parse_settings(*text);
}

}  // namespace shared
