// Arbitrary text through the HTML body check.

#include <cstdint>
#include <string_view>

#include "../attachment_findings_check.hpp"
#include "attachments/html_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_findings(attachments::analyze_html_body(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
