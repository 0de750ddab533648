#pragma once
// JSON state files: strict reading (a repeated key anywhere makes the text unusable) and the
// two written forms (compact for result caches, two-blank indent for marks and registers).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace shared {

using Json = nlohmann::ordered_json;

// Parses one JSON text; refuses malformed text, trailing content and any object with a repeated key.
base::Result<Json> parse_json_strict(std::string_view text);

// Compact form, non-ASCII kept as UTF-8, invalid UTF-8 replaced.
std::string dump_json_compact(const Json& value);

// Pretty form with an indent of two blanks and no line feed after the last brace.
std::string dump_json_pretty(const Json& value);

}  // namespace shared
