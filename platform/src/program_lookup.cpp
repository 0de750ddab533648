#include "platform/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/detached_process.hpp"

namespace platform {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

base::Result<std::filesystem::path> running_program_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return base::fail(ec.message());
  return path;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  const char* path_value = std::getenv("PATH");
  if (path_value == nullptr) return std::nullopt;
  const std::string_view entries(path_value);
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string_view::npos) end = entries.size();
    const std::filesystem::path folder(entries.substr(start, end - start));
    start = end + 1;
    if (!folder.is_absolute()) continue;
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

base::Status<> open_with_desktop(const std::filesystem::path& target) {
  const auto program = find_program_on_path("xdg-open");
  if (!program) return base::fail("xdg-open is not available on PATH");
  std::string target_text = target.native();
  // "--" is not understood by xdg-open; a target starting with "-" is made a path it cannot mistake.
  if (!target_text.empty() && target_text.front() == '-') target_text = "./" + target_text;
  return start_detached_process(*program, {target_text});
}

}  // namespace platform
