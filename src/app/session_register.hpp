#pragma once
// The evidence opened in this run, keyed by the lower-case SHA-256 of each file: the sources of a
// case register. Each open records its file here (what it was, where, when, how many times and
// whether its notes were enumerated).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Coverage {
  bool enumerated = false;
  bool searched = false;
  bool attachments_scanned = false;
  bool carved = false;
  bool reported = false;
};

struct Source {
  std::string sha256;
  std::vector<std::string> paths;
  std::uint64_t size_bytes = 0;
  std::string first_seen_utc;
  std::string last_seen_utc;
  std::uint32_t times_opened = 0;
  std::optional<std::uint64_t> notes;
  std::optional<std::uint64_t> withheld;
  Coverage coverage;
};

struct Register {
  std::uint32_t format_version = 1;
  std::string case_ref;
  std::map<std::string, Source> sources;  // ascending key order
};

// What an open knew of its file when it recorded it.
struct OpenedSource {
  std::string_view sha256_lower;
  std::string_view path_text;
  std::uint64_t size_bytes = 0;
  std::string_view now_utc;  // RFC 3339, offset +00:00
  // Notes resolved and unresolved entries, when the database was enumerated.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> enumerated;
};

// Inserts the source on its first open, then updates its paths, size, last-seen time, open count
// (saturating) and, after an enumeration, its counts and coverage.
void record_opened_source(Register& reg, const OpenedSource& opened);

}  // namespace app
