// Arbitrary bytes through the ZIP archive analysis; member names reach the texts.

#include <cstdint>
#include <span>

#include "../attachment_findings_check.hpp"
#include "attachments/zip_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_findings_utf8(attachments::analyze_zip_archive(std::span<const std::uint8_t>(data, size)));
  return 0;
}
