#include "attachments/html_analysis.hpp"

#include <cstring>
#include <string>

#include "attachments/attachments.hpp"
#include "shared/text.hpp"

namespace attachments {

using shared::Finding;
using shared::Severity;

std::vector<Finding> analyze_html_body(std::string_view text) {
  std::vector<Finding> findings;
  if (shared::trim_unicode_white_space(text).empty()) return findings;
  if (text.size() > kAnalysisCapBytes) {
    findings.emplace_back("Body exceeds the analysis cap", "The body was NOT examined.", Severity::Unexamined);
    return findings;
  }
  const std::string lower = shared::ascii_lower(text);
  // memmem: a linear search that skips ahead, where std::string::find stops at every byte that
  // matches the pattern's first character ('<' is everywhere in HTML).
  auto has = [&](std::string_view pattern) {
    return ::memmem(lower.data(), lower.size(), pattern.data(), pattern.size()) != nullptr;
  };

  if (has("<script")) {
    findings.emplace_back("Executable script in the body",
                          "A <script> element is present; it would run when the body is rendered.",
                          Severity::Critical);
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "data:text/html"}) {
    if (has(scheme)) {
      findings.emplace_back("Script or data URL",
                            "Contains a " + std::string(scheme) + " URL, which executes in the client's context.",
                            Severity::Critical);
    }
  }
  if (has("<iframe")) {
    findings.emplace_back("Inline frame", "An <iframe> loads a second document inside the body.", Severity::Warning);
  }
  if (has("<form")) {
    findings.emplace_back("Form in the body",
                          "A form element in a message body is worth checking: see where it submits.",
                          Severity::Warning);
  }
  if (has("type=\"password\"") || has("type=password")) {
    findings.emplace_back("Password field in the body",
                          "A password input inside a message body is a credential-harvesting construct.",
                          Severity::Critical);
  }
  if (has("http-equiv=\"refresh\"") || has("http-equiv=refresh")) {
    findings.emplace_back("Meta refresh redirect", "The body redirects on render.", Severity::Warning);
  }
  std::string handlers;
  for (std::string_view handler : {"onload=", "onerror=", "onclick=", "onmouseover=", "onfocus="}) {
    if (!has(handler)) continue;
    if (!handlers.empty()) handlers += ", ";
    handlers += handler;
  }
  if (!handlers.empty()) {
    findings.emplace_back("Inline event handler", "Present: " + handlers, Severity::Warning);
  }
  for (std::string_view decoder : {"eval(", "unescape(", "atob(", "fromcharcode"}) {
    if (has(decoder)) {
      findings.emplace_back("Script decoder call",
                            "Contains " + std::string(decoder) + ", commonly used to hide a payload.",
                            Severity::Warning);
    }
  }
  return findings;
}

}  // namespace attachments
