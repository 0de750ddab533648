#pragma once
// Checks of a link target by its text alone: nothing is resolved or fetched.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_threat {

// What makes the link suspicious, in a fixed order; empty when nothing does.
std::vector<std::string> assess_url(std::string_view link);

// The severity (0, 1 or 2) of a link finding with these reasons.
std::uint8_t grade_link_reasons(const std::vector<std::string>& reasons);

}  // namespace pdf_threat
