// Feeds arbitrary bytes to the PDF threat scan and checks what every result must satisfy.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "pdf_threat/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = pdf_threat::analyze_pdf(std::span<const std::uint8_t>(data, size));
  if (result.ok()) {
    for (const auto& finding : *result) {
      if (finding.severity > 2 || finding.kind.empty() || finding.location.empty()) std::abort();
    }
  } else if (result.error().messages.empty()) {
    std::abort();
  }
  return 0;
}
