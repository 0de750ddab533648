#include "support/diagnostics_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"

namespace support {

std::string format_diagnostics_line(std::int64_t unix_seconds, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
  const std::size_t start = line.size();
  line += shared::utf8_lossy(message);
  for (std::size_t i = start; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  }
  line += '\n';
  return line;
}

std::filesystem::path diagnostics_log_path() { return shared::resolve_app_data_dir() / "diagnostics.log"; }

void append_diagnostics_log(std::string_view message) {
  const std::filesystem::path path = diagnostics_log_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string line = format_diagnostics_line(seconds, message);
  // One write call: an append of a line this short is not split between writers.
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  static_cast<void>(written);
}

}  // namespace support
