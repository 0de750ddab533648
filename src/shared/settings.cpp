#include "shared/settings.hpp"

#include <utility>

#include "platform/folders.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"

namespace shared {
namespace {

constexpr std::size_t kMaxSettingsBytes = 1 << 20;

std::filesystem::path settings_path() { return resolve_app_data_dir() / "settings.ini"; }

// The trimmed key and value of a key=value line split at its first "="; nothing for blank lines,
// comment lines and lines without "=".
std::optional<std::pair<std::string_view, std::string_view>> split_setting_line(std::string_view raw_line) {
  const std::string_view line = trim_unicode_white_space(raw_line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair(trim_unicode_white_space(line.substr(0, eq)), trim_unicode_white_space(line.substr(eq + 1)));
}

// Calls `visit` with each line of `text` (without its line feed); a final line feed ends the last line.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::filesystem::path resolve_app_data_dir() { return platform::app_data_base() / "Tarnwick"; }

Settings parse_settings(std::string_view text) {
  Settings settings;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto pair = split_setting_line(text.substr(start, end - start));
    start = end + 1;
    if (!pair) continue;
    const auto [key, value] = *pair;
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
    // Where the network features go.
    if (key == "web_host") settings.web_host = std::string(value);
    if (key == "download_host") settings.download_host = std::string(value);
    if (key == "support_email") settings.support_email = std::string(value);
    if (key == "update_public_key") settings.update_public_key = std::string(value);
  }
  return settings;
}

Settings load_settings() {
  const auto text = read_whole_file(settings_path(), kMaxSettingsBytes);
  if (!text.ok() || !is_valid_utf8(*text)) return {};
  return parse_settings(*text);
}

std::string render_settings_file(const Settings& settings, std::string_view existing) {
  std::string out = "check_updates_weekly=";
  out += settings.check_updates_weekly ? "true\n" : "false\n";
  if (settings.last_check) out += "last_check=" + *settings.last_check + "\n";
  if (settings.display_timezone) out += "display_timezone=" + *settings.display_timezone + "\n";
  for_each_line(existing, [&](std::string_view line) {
    const auto pair = split_setting_line(line);
    if (pair && (pair->first == "check_updates_weekly" || pair->first == "last_check" ||
                 pair->first == "display_timezone")) {
      return;
    }
    out.append(line);
    out += '\n';
  });
  return out;
}

base::Status<std::string> save_settings(const Settings& settings) {
  const std::filesystem::path path = settings_path();
  std::string existing;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = read_whole_file(path, kMaxSettingsBytes);
    if (!text.ok()) return base::fail("read " + path.string() + ": " + text.error());
    existing = std::move(*text);
  }
  const auto written = replace_file_atomically(path, render_settings_file(settings, existing));
  if (!written.ok()) return base::fail(written.error().where.string() + ": " + written.error().message);
  return base::Done{};
}

}  // namespace shared
