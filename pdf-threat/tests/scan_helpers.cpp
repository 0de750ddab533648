#include "scan_helpers.hpp"

#include <gtest/gtest.h>

namespace pdf_threat_test {

pdf_threat::ScanResult scan(const std::string& document) {
  return pdf_threat::analyze_pdf(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

std::vector<pdf_threat::PdfFinding> scan_ok(const std::string& document) {
  auto result = scan(document);
  if (!result.ok()) {
    ADD_FAILURE() << "scan failed: " << result.error().display();
    return {};
  }
  return std::move(result).value();
}

}  // namespace pdf_threat_test

namespace pdf_threat {

void PrintTo(const PdfFinding& finding, std::ostream* out) {
  *out << "{" << finding.kind << " | " << finding.location << " | " << finding.target << " | sev "
       << int{finding.severity} << " | reasons:";
  for (const std::string& reason : finding.reasons) *out << " [" << reason << "]";
  if (finding.origin) {
    *out << " | page_index " << finding.origin->page_index;
    if (finding.origin->rect) {
      for (const float v : *finding.origin->rect) *out << " " << v;
    }
  }
  *out << "}";
}

}  // namespace pdf_threat
