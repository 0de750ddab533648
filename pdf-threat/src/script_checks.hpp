#pragma once
// Static checks of a PDF script's text: the scripting calls and obfuscation signs it holds, the
// severity they add up to, and a printable excerpt for display.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_threat {

struct ScriptAssessment {
  std::vector<std::string> reasons;
  std::uint8_t severity = 0;
};

// Checks a script read in full, filed at `location`.
ScriptAssessment assess_script(std::string_view script, std::string_view location);

// The excerpt shown as a script finding's target: the first 200 characters, non-printable ones
// as "·", or a note that the content is binary when fewer than half its characters are printable.
std::string script_excerpt(std::string_view script);

// Prepends the viewer-internal hook reason when the location or the script marks one. The severity
// the other checks found is kept, so a script cannot lower its own grade by naming the namespace.
void mark_internal_hook(ScriptAssessment& assessment, std::string_view script, std::string_view location);

}  // namespace pdf_threat
