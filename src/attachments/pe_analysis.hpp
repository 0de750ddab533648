#pragma once
// Header facts of a Windows PE image held in memory: kind, machine, subsystem, build time stamp,
// certificate table presence, sections that look packed and data appended after the image. Fixed
// offsets only, each bounds-checked; the signature is not verified and nothing is run or written.

#include <cstdint>
#include <span>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

// Whether the bytes start like a PE image: at least 64 bytes, "MZ", and "PE\0\0" at the offset
// stored at 60. The analysis below assumes this holds.
bool has_pe_signature(std::span<const std::uint8_t> bytes);

// Findings in the order of the checks.
std::vector<shared::Finding> analyze_pe_image(std::span<const std::uint8_t> bytes);

}  // namespace attachments
