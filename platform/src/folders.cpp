#include "platform/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"

namespace platform {
namespace {

// A usable environment value: set, not empty, valid UTF-8.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !base::is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_child(const char* a, const char* b) {
  const auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / a / b;
}

}  // namespace

std::optional<std::filesystem::path> find_app_data_base() {
  if (auto p = env_path("APPDATA")) return p;
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  return home_child(".local", "share");
}

std::filesystem::path app_data_base() { return find_app_data_base().value_or("."); }

std::optional<std::filesystem::path> local_app_data_base() {
  if (auto p = env_path("LOCALAPPDATA")) return p;
  if (auto p = env_path("XDG_CACHE_HOME")) return p;
  const auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / ".cache";
}

std::filesystem::path temp_dir() {
  if (auto p = env_path("TMPDIR")) return *p;
  return "/tmp";
}

base::Result<std::filesystem::path> create_private_temp_dir(const char* name_prefix) {
  std::string pattern = (temp_dir() / name_prefix).native() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::fail("create temporary folder: " + std::error_code(errno, std::generic_category()).message());
  }
  return std::filesystem::path(pattern);
}

}  // namespace platform
