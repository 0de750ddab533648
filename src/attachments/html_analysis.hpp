#pragma once
// Static check of an HTML body for constructs that run script, load other content, collect input or
// redirect when rendered. Plain substring tests on an ASCII-lower-cased copy: nothing is parsed.

#include <cstddef>
#include <string_view>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

// Bodies and attachments above this many bytes are not examined.
inline constexpr std::size_t kAnalysisCapBytes = 67'108'864;

// The findings in the order of the checks, unsorted. Empty or white-space-only text gives none.
std::vector<shared::Finding> analyze_html_body(std::string_view text);

}  // namespace attachments
