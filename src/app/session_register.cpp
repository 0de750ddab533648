#include "app/session_register.hpp"

#include <algorithm>
#include <limits>

namespace app {

void record_opened_source(Register& reg, const OpenedSource& opened) {
  const std::string key(opened.sha256_lower);
  auto [it, inserted] = reg.sources.try_emplace(key);
  Source& source = it->second;
  if (inserted) {
    source.sha256 = key;
    source.first_seen_utc = std::string(opened.now_utc);
  }
  if (std::find(source.paths.begin(), source.paths.end(), opened.path_text) == source.paths.end()) {
    source.paths.emplace_back(opened.path_text);
  }
  source.size_bytes = opened.size_bytes;
  source.last_seen_utc = std::string(opened.now_utc);
  if (source.times_opened < std::numeric_limits<std::uint32_t>::max()) ++source.times_opened;
  if (opened.enumerated) {
    source.notes = opened.enumerated->first;
    source.withheld = opened.enumerated->second;
    source.coverage.enumerated = true;
  }
}

}  // namespace app
