#pragma once
// Result caches: one compact JSON file per evidence, kind and key in the per-user cache folder,
// each wrapping its payload in an Envelope.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shared/json_file.hpp"

namespace shared {

inline constexpr unsigned scan_cache_format_version = 1;

struct Envelope {
  unsigned format_version = scan_cache_format_version;
  std::string source_path;
  std::string captured_utc;
  Json payload;
};

// "<cache folder>/<sha256>.<kind>.<first 16 hex of sha256(key)>.json", or none when the evidence
// text is not 64 hex digits or there is no cache folder.
std::optional<std::filesystem::path> make_scan_cache_path(std::string_view evidence_sha256, std::string_view kind,
                                                          std::string_view key);

// Writes the envelope (captured now) through "json.tmp" and a rename.
base::Status<> write_scan_cache(std::string_view evidence_sha256, std::string_view kind, std::string_view key,
                                std::string_view source_path, const Json& payload);

// Reads a cache file back; refuses a repeated key, a missing member and another format_version.
base::Result<Envelope> read_scan_cache(std::string_view evidence_sha256, std::string_view kind, std::string_view key);
base::Result<Envelope> parse_envelope(std::string_view text);

// Removes every cache file whose name starts with `prefix` (the evidence SHA-256 text).
// A prefix that is not 64 hex digits removes nothing.
void discard_scan_cache(std::string_view prefix);

}  // namespace shared
