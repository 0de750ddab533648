#include "shared/findings.hpp"

#include <algorithm>

namespace shared {

std::string_view severity_word(Severity severity) {
  switch (severity) {
    case Severity::Unexamined: return "UNEXAMINED";
    case Severity::Warning: return "WARNING";
    case Severity::Critical: return "CRITICAL";
    case Severity::Info: break;
  }
  return "INFO";
}

void sort_findings(std::vector<Finding>& findings) {
  // Severities above 3 do not occur; rank them as INFO like the display does.
  const auto rank = [](Severity s) { return static_cast<std::uint8_t>(s) > 3 ? 0 : static_cast<int>(s); };
  std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
    if (rank(a.severity) != rank(b.severity)) return rank(a.severity) > rank(b.severity);
    // std::string compares char_traits<char>, which orders bytes as unsigned values.
    return a.title < b.title;
  });
}

std::string finding_line(const Finding& finding) {
  std::string line = "[";
  line += severity_word(finding.severity);
  line += "] " + finding.title + " - " + finding.detail;
  return line;
}

}  // namespace shared
