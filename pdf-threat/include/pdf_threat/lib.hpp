#pragma once
// PDF threat scan: finds the places where a PDF document acts on its own or reaches outside itself
// (actions, document scripts, embedded files, an XFA form) without rendering it, running a script or
// following anything outside the bytes it is given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace pdf_threat {

// Where on a page a finding was reached.
struct FindingOrigin {
  std::uint16_t page_index = 0;                // page number minus one (page number taken modulo 65,536)
  std::optional<std::array<float, 4>> rect;    // the annotation's Rect, when it is four numbers
  bool operator==(const FindingOrigin&) const = default;
};

struct PdfFinding {
  std::string kind;                     // "External URL", "Launch action", "JavaScript", ...
  std::string location;                 // path of PDF keys and page numbers, e.g. "Page 2 annot 1"
  std::string target;                   // web address, file name, script excerpt, ...; may be empty
  std::vector<std::string> reasons;     // why it was flagged
  std::optional<FindingOrigin> origin;  // set for findings reached from a page or its annotations
  std::uint8_t severity = 0;            // 0 informational, 1 warning, 2 critical
  bool operator==(const PdfFinding&) const = default;
};

// A failed scan: messages from the outermost step inwards.
struct ScanFailure {
  std::vector<std::string> messages;
  // The messages joined with ": ".
  std::string display() const;
};

using ScanResult = base::Result<std::vector<PdfFinding>, ScanFailure>;

// Scans one whole document. An empty list means the document was examined and nothing matched.
// Keeps no state between calls; safe to call from several threads at once.
ScanResult analyze_pdf(std::span<const std::uint8_t> document);

// The deepest nesting of "<<" and "[" outside stream data, counted over the raw bytes.
std::size_t max_nesting_depth(std::span<const std::uint8_t> bytes);

// Nesting deeper than this is refused before the document is parsed.
inline constexpr std::size_t max_accepted_nesting = 64;

}  // namespace pdf_threat
