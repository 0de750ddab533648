#pragma once
// Debug texts in one spelling: the type or variant name, then each field as `name: value` in braces,
// numbers in decimal, texts in double quotes, byte pairs as `[26, 0]`. Diagnoses and worker failure
// messages print these so that the examiner sees which structure and which values failed.

#include <string>

#include "nsf/database.hpp"
#include "nsf/error.hpp"

namespace nsf {

std::string debug_text(const NsfError& error);  // e.g. TooShort { actual: 5, required: 6 }
std::string debug_text(Ods ods);                // Ods { raw: 43 }

}  // namespace nsf
