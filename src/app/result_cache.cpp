#include "app/result_cache.hpp"

#include <utility>

#include "shared/scan_cache.hpp"

namespace app {

void write_result_cache(std::string_view evidence_sha256, std::string_view source_path, std::string_view kind,
                        std::string_view key, shared::Json records, std::uint64_t count) {
  shared::Json payload = shared::Json::array();
  payload.push_back(records.is_null() ? shared::Json::array() : std::move(records));
  payload.push_back(count);
  // A cache that cannot be written is simply not there next time.
  (void)shared::write_scan_cache(evidence_sha256, kind, key, source_path, payload);
}

}  // namespace app
