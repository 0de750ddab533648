// The desktop's association files read as text: a desktop entry's Exec line and its arguments, a
// mimeapps.list and a globs2 file matched against a name (the input's first line).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_association.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto exec = platform::desktop_entry_exec(text)) {
    const auto arguments = platform::split_exec_arguments(*exec);
    if (arguments.size() > exec->size()) __builtin_trap();
  }
  (void)platform::default_application_in_mimeapps(text, "application/pdf");
  const std::size_t line_end = text.find('\n');
  const std::string_view name = text.substr(0, line_end);
  const std::string_view globs = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  if (const auto match = platform::match_mime_globs(globs, name)) {
    if (match->mime_type.empty() || match->glob_length == 0) __builtin_trap();
  }
  return 0;
}
