#pragma once
// What every list of findings from an attachment analysis must satisfy, whatever the input.

#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "shared/findings.hpp"

inline void check_findings(const std::vector<shared::Finding>& findings) {
  for (const shared::Finding& finding : findings) {
    if (finding.title.empty() || finding.detail.empty()) std::abort();
    if (static_cast<int>(finding.severity) > 3) std::abort();
  }
}

// Findings whose texts come from the input must still be valid UTF-8 after the analyses' decoding.
inline void check_findings_utf8(const std::vector<shared::Finding>& findings) {
  check_findings(findings);
  for (const shared::Finding& finding : findings) {
    if (!base::is_valid_utf8(finding.title) || !base::is_valid_utf8(finding.detail)) std::abort();
  }
}
