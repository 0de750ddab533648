#include "script_checks.hpp"

#include <array>

#include "base/utf8.hpp"
#include "pdf_text.hpp"

namespace pdf_threat {

namespace {

enum class Effect { critical, warning, unchanged };

struct PatternRow {
  std::array<std::string_view, 2> needles;  // either one found in the lower-cased script
  Effect effect;
  std::string_view reason;
};

constexpr std::string_view eval_reason =
    "eval(): runs a string as JavaScript at runtime. Whatever the rest of the script does, eval lets it construct "
    "any other call (including network ones) from data. Standard obfuscation primitive.";
constexpr std::string_view escapes_reason =
    "Many hex / unicode escape sequences: the script body looks like obfuscated bytes (shellcode-style payload or "
    "hidden URL).";
constexpr std::string_view silent_print_reason =
    "this.print with bSilent:true or bUI:false: would print without showing the dialog. A legitimate PDF wouldn't "
    "bypass the user's print confirmation.";
constexpr std::string_view print_reason =
    "this.print: opens the print dialog. Common in fillable forms ('print after fill') and benign by itself, but "
    "the operator should be aware their printer is about to be prompted.";
constexpr std::string_view no_pattern_reason =
    "JavaScript present with no recognised API patterns. The body may still do something useful or harmful; "
    "inspect the source manually via the JavaScript Inspector panel.";
constexpr std::string_view internal_hook_reason =
    "Adobe Reader internal hook (!ADBE:: namespace, ships with every Adobe-targeted form - not user JS)";

// Rows 1 to 9 and 11 to 13: plain substring tests that mark the script critical.
constexpr std::array<PatternRow, 9> network_rows = {{
    {{"app.launchurl", ""}, Effect::critical,
     "app.launchURL: opens a web URL in the operator's browser. Legitimate for documentation links; the favourite "
     "phishing trick in malicious PDFs because the URL can be picked at runtime and is invisible until the script "
     "fires."},
    {{"geturl(", ""}, Effect::critical,
     "getURL: fetches a remote URL from the PDF (often used to load an external image or beacon). Lets a script "
     "call home when the document opens."},
    {{"submitform", ""}, Effect::critical,
     "submitForm: sends every form field's value to a remote URL. Legitimate for online forms; abused to exfiltrate "
     "whatever the operator typed into a fake-form PDF."},
    {{"soap.", ""}, Effect::critical,
     "SOAP.*: low-level SOAP/HTTP calls from inside the PDF. Almost never legitimate in modern documents; classic "
     "exfiltration / command-and-control vehicle."},
    {{"net.http", "net.streamfromstring"}, Effect::critical,
     "Net.HTTP / Net.streamFromString: explicit network I/O. There is no benign reason for a PDF to do its own HTTP "
     "requests."},
    {{"xmlhttp", ""}, Effect::critical,
     "XMLHTTPRequest: AJAX-style network request from the PDF. Same risk profile as SOAP / Net.HTTP."},
    {{"maildoc", "mailform"}, Effect::critical,
     "mailDoc / mailForm: emails the entire document (or just the form data) to a recipient the script chooses. "
     "Used both for benign 'submit by email' workflows and for silent exfiltration of filled forms."},
    {{"collab.collectemail", ""}, Effect::critical,
     "Collab.collectEmailInfo: harvests email-address-like text from the host system. No legitimate use case in "
     "untrusted PDFs; presence is a strong attribution signal."},
    {{"importdataobject", "exportdataobject"}, Effect::critical,
     "importDataObject / exportDataObject: reads or writes files on the operator's local disk via the PDF's "
     "embedded-file API. Filesystem I/O from inside a viewer is treated as external."},
}};

constexpr std::array<PatternRow, 3> exploit_rows = {{
    {{"util.printf", ""}, Effect::critical,
     "util.printf: format-string primitive that historically allowed remote code execution in Adobe Reader "
     "(CVE-2008-2992). Modern Reader patched it but its presence in a PDF is a red flag."},
    {{"collab.geticon", ""}, Effect::critical,
     "Collab.getIcon* / getIconFromRelativePath: historical exploit primitive. Modern viewers blocked it, but "
     "malware analysts still use its presence as an attribution signal."},
    {{"unescape(", ""}, Effect::critical,
     "unescape(): pre-eval decoder commonly paired with hex-escaped payloads. Almost always means the script is "
     "hiding what it really runs."},
}};

// Rows 17 to 27.
constexpr std::array<PatternRow, 11> interface_rows = {{
    {{"saveas", ""}, Effect::warning,
     "saveAs: writes a copy of the document to a path the script chooses. Modern viewers prompt for the "
     "destination, but the operator should know a save is being requested."},
    {{"app.execmenuitem", ""}, Effect::warning,
     "app.execMenuItem: triggers any built-in Acrobat menu command (Save, Print, Close, etc.) without going through "
     "its UI. Used legitimately by some workflows; abused to chain destructive operations."},
    {{"app.opendoc", ""}, Effect::warning,
     "app.openDoc: opens another PDF in the same viewer instance. Lets a script chain into a second document the "
     "operator didn't pick."},
    {{"getdataobjectcontents", ""}, Effect::warning,
     "getDataObjectContents: reads the bytes of a file embedded inside this PDF. Not external by itself, but "
     "combined with a network call becomes an exfiltration channel."},
    {{"identity.", ""}, Effect::warning,
     "Identity.* (corporation, name, email, loginName): reads metadata Acrobat stores about the operator. "
     "Legitimate for auto-filling 'submitted by' fields; abused to fingerprint the recipient."},
    {{"xfa.", ""}, Effect::warning,
     "xfa.* access: XFA (XML Forms Architecture) scripting. The XFA stack itself is deprecated in modern viewers "
     "and has a long exploit history; presence in untrusted PDFs is worth scrutiny."},
    {{"setfield", ""}, Effect::warning,
     "setField: writes values into form fields without operator input. Legitimate for cascading form logic; abused "
     "to pre-fill hidden fields the operator submits later."},
    {{"app.alert", ""}, Effect::warning,
     "app.alert: pops a dialog the script controls. Phishing PDFs use it to imitate Adobe / OS prompts; benign "
     "forms use it for validation messages."},
    {{"getfield", ""}, Effect::unchanged,
     "getField: reads a form field's value. Read-only operation, stays inside the document."},
    {{"util.printd", ""}, Effect::unchanged, "util.printd: formats a date for display. Pure formatting, no side effects."},
    {{"event.value", ""}, Effect::unchanged,
     "event.value: form-field validation reading the value the user typed. No external effect."},
}};

std::size_t count_occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

bool is_identifier_byte(char c) {
  return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Some "eval(" that is a call of its own rather than the tail of a longer name or a member.
bool has_eval_call(std::string_view lowered) {
  for (std::size_t pos = lowered.find("eval("); pos != std::string_view::npos; pos = lowered.find("eval(", pos + 1)) {
    if (pos == 0 || !is_identifier_byte(lowered[pos - 1])) return true;
  }
  return false;
}

bool has_many_escapes(std::string_view lowered) {
  return count_occurrences(lowered, "\\x") > 3 || count_occurrences(lowered, "\\u00") >= 8;
}

// Only the 300 bytes from the first "this.print" are looked at.
bool has_silent_print(std::string_view lowered) {
  const std::size_t start = lowered.find("this.print");
  if (start == std::string_view::npos) return false;
  const std::string_view window = lowered.substr(start, 300);
  static constexpr std::array<std::string_view, 6> options = {"bsilent:true", "bsilent: true", "bsilent : true",
                                                              "bui:false",    "bui: false",    "bui : false"};
  for (const std::string_view option : options) {
    if (contains(window, option)) return true;
  }
  return false;
}

void apply(ScriptAssessment& result, Effect effect, std::string_view reason) {
  result.reasons.emplace_back(reason);
  if (effect == Effect::critical) result.severity = 2;
  if (effect == Effect::warning && result.severity == 0) result.severity = 1;
}

template <std::size_t N>
void apply_rows(ScriptAssessment& result, std::string_view lowered, const std::array<PatternRow, N>& rows) {
  for (const PatternRow& row : rows) {
    bool found = false;
    for (const std::string_view needle : row.needles) found = found || (!needle.empty() && contains(lowered, needle));
    if (found) apply(result, row.effect, row.reason);
  }
}

bool is_printable(char32_t cp) { return (cp >= 0x21 && cp <= 0x7E) || cp == '\t' || cp == '\n' || cp == '\r' || cp == ' '; }

}  // namespace

void mark_internal_hook(ScriptAssessment& assessment, std::string_view script, std::string_view location) {
  if (contains(location, "!ADBE::") || contains(location, "/ADBE") || contains(script, "!ADBE::")) {
    std::vector<std::string> reasons;
    reasons.reserve(assessment.reasons.size() + 1);
    reasons.emplace_back(internal_hook_reason);
    for (std::string& reason : assessment.reasons) reasons.push_back(std::move(reason));
    assessment.reasons = std::move(reasons);
  }
}

ScriptAssessment assess_script(std::string_view script, std::string_view location) {
  ScriptAssessment result;
  const std::string lowered = unicode_lower(script);
  apply_rows(result, lowered, network_rows);
  if (has_eval_call(lowered)) apply(result, Effect::critical, eval_reason);
  apply_rows(result, lowered, exploit_rows);
  if (has_many_escapes(lowered)) apply(result, Effect::critical, escapes_reason);
  if (has_silent_print(lowered)) {
    apply(result, Effect::warning, silent_print_reason);
  } else if (contains(lowered, "this.print(")) {
    apply(result, Effect::warning, print_reason);
  }
  apply_rows(result, lowered, interface_rows);
  if (result.reasons.empty()) result.reasons.emplace_back(no_pattern_reason);
  mark_internal_hook(result, script, location);
  return result;
}

std::string script_excerpt(std::string_view script) {
  std::string excerpt;
  std::size_t characters = 0;
  std::size_t printable = 0;
  for (std::size_t pos = 0; pos < script.size();) {
    const char32_t cp = base::next_scalar(script, pos);
    const bool shown = is_printable(cp);
    printable += shown;
    if (characters < 200) {
      if (shown) {
        excerpt.push_back(static_cast<char>(cp));
      } else {
        excerpt += "\u00B7";
      }
    }
    ++characters;
  }
  if (characters > 200) excerpt += "\u2026";
  if (characters > 20 && 2 * printable < characters) {
    return "(binary content, ~" + std::to_string(characters) + " chars; not human-readable)\n" + excerpt;
  }
  return excerpt;
}

}  // namespace pdf_threat
