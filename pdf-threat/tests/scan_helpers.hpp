#pragma once
// Running the scan over a document held in a string.

#include <ostream>
#include <string>
#include <vector>

#include "pdf_threat/lib.hpp"

namespace pdf_threat_test {

pdf_threat::ScanResult scan(const std::string& document);

// The findings of a scan that must succeed; records a test failure (and returns nothing) otherwise.
std::vector<pdf_threat::PdfFinding> scan_ok(const std::string& document);

}  // namespace pdf_threat_test

namespace pdf_threat {
// Readable test failure messages.
void PrintTo(const PdfFinding& finding, std::ostream* out);
}  // namespace pdf_threat
