#pragma once
// Writing a job's final result to the result cache, so its panel can show it again without
// walking the database. Each owner forms its records; this step wraps them and writes the file.

#include <cstdint>
#include <string_view>

#include "shared/json_file.hpp"

namespace app {

// Writes the payload [records, count] for (evidence hash, kind, key) as one compact envelope
// through a temporary file and a rename. Silent on every failure: the caller's result is shown
// and recorded all the same.
void write_result_cache(std::string_view evidence_sha256, std::string_view source_path, std::string_view kind,
                        std::string_view key, shared::Json records, std::uint64_t count);

}  // namespace app
