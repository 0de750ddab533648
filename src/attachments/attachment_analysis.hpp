#pragma once
// The static analysis of one attachment: what its content really is, whether it can run code, and
// what it carries inside. A fixed sequence of independent steps over the name and the bytes; the
// attachment is never written, executed, rendered or unpacked.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

// The findings in the order the steps produce them, unsorted. Never fails: a structure that cannot
// be read is reported as a finding and the later steps still run.
std::vector<shared::Finding> analyze_attachment(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace attachments
