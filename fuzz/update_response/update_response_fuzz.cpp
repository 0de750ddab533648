// What the download and web hosts send back: a version text, curl's output with its status marker,
// a checksum line. Each must give a value or nothing, never a crash, a hang or a value that breaks
// its own rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/transport.hpp"
#include "support/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto version = support::validate_version_text(bytes)) {
    if (version->empty() || version->size() > 32) __builtin_trap();
    if (version->front() < '0' || version->front() > '9') __builtin_trap();
    // A version is never newer than itself, and the order is strict.
    if (support::compare_versions(*version, *version)) __builtin_trap();
    if (support::compare_versions(*version, "1.2.89") && support::compare_versions("1.2.89", *version)) __builtin_trap();
  }

  const std::uint32_t status = support::parse_http_status(bytes);
  if (status != 0 && bytes.find("HTTP_STATUS:") == std::string_view::npos) __builtin_trap();

  if (const auto line = support::parse_checksum_line(bytes)) {
    if (line->file_name.empty() || line->file_name.find('/') != std::string::npos) __builtin_trap();
  }

  // Escaping anything gives text a JSON reader accepts: no raw control character survives.
  for (const char c : support::escape_json_string(bytes)) {
    if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  }
  return 0;
}
