#include "actions.hpp"

#include <set>
#include <utility>

#include "qpdf_headers.hpp"

#include "base/utf8.hpp"
#include "pdf_text.hpp"
#include "pdf_threat/link_heuristics.hpp"
#include "script_checks.hpp"

namespace pdf_threat {

namespace {

constexpr std::string_view auto_fire_reason = "auto-fires when PDF is opened (no user click)";

std::string unread_script_reason(StreamReadError error) {
  std::string why;
  switch (error) {
    case StreamReadError::too_large: why = "it decodes to more than 16 MiB"; break;
    case StreamReadError::not_measurable: why = "its filters are not ones this scan decodes"; break;
    case StreamReadError::not_decodable: why = "its data could not be decoded"; break;
  }
  return "Script stream could not be read (" + why +
         "), so it was NOT examined: what it does is unknown, which is no sign of safety.";
}

void append(ScanContext& context, PdfFinding finding) {
  if (!context.budget.record(finding)) return;
  context.findings.push_back(std::move(finding));
}

PdfFinding make_finding(std::string kind, const std::string& location, std::string target,
                        std::vector<std::string> reasons, const std::optional<FindingOrigin>& origin,
                        std::uint8_t severity) {
  return PdfFinding{std::move(kind), location, std::move(target), std::move(reasons), origin, severity};
}

std::optional<PdfFinding> uri_finding(QPDFObjectHandle action, const std::string& location,
                                      const std::optional<FindingOrigin>& origin) {
  const std::optional<std::string> target = direct_string(action.getKey("/URI"));
  if (!target) return std::nullopt;
  std::vector<std::string> reasons = assess_url(*target);
  if (is_auto_fire_location(location)) reasons.insert(reasons.begin(), std::string(auto_fire_reason));
  const std::uint8_t severity = grade_link_reasons(reasons);
  return make_finding("External URL", location, *target, std::move(reasons), origin, severity);
}

PdfFinding javascript_finding(QPDFObjectHandle action, const std::string& location,
                              const std::optional<FindingOrigin>& origin) {
  const ScriptText script = read_script_text(action.getKey("/JS"));
  ScriptAssessment assessment;
  if (script.unread) {
    assessment.reasons.push_back(unread_script_reason(*script.unread));
    assessment.severity = 1;
    mark_internal_hook(assessment, script.text, location);
  } else {
    assessment = assess_script(script.text, location);
  }
  return make_finding("JavaScript", location, script_excerpt(script.text), std::move(assessment.reasons), origin,
                      assessment.severity);
}

std::optional<PdfFinding> action_finding(QPDFObjectHandle action, const std::string& location,
                                         const std::optional<FindingOrigin>& origin) {
  QPDFObjectHandle type = action.getKey("/S");
  if (type.isIndirect() || !type.isName()) return std::nullopt;
  const std::string name = type.getName();
  if (name == "/URI") return uri_finding(action, location, origin);
  if (name == "/GoToR") {
    return make_finding("GoToR (remote)", location, action_file_target(action), {"opens external file"}, origin, 1);
  }
  if (name == "/Launch") {
    return make_finding("Launch action", location, action_file_target(action),
                        {"runs an external program/file when triggered"}, origin, 2);
  }
  if (name == "/ImportData") {
    return make_finding("ImportData", location, action_file_target(action),
                        {"loads form field values from external file"}, origin, 1);
  }
  if (name == "/SubmitForm") {
    std::string target = action_file_target(action);
    std::vector<std::string> reasons = {"form submission to URL"};
    if (!target.empty()) {
      for (std::string& reason : assess_url(target)) reasons.push_back(std::move(reason));
    }
    return make_finding("SubmitForm", location, std::move(target), std::move(reasons), origin, 2);
  }
  if (name == "/JavaScript") return javascript_finding(action, location, origin);
  return std::nullopt;
}

struct PendingAction {
  QPDFObjectHandle object;
  std::string location;
  std::size_t depth;
};

}  // namespace

bool ScanContext::step() {
  if (!budget.step()) return false;
  if (reader.numWarnings() > 1024) reader.getWarnings();
  return true;
}

std::optional<std::string> direct_string(QPDFObjectHandle entry) {
  if (entry.isIndirect() || !entry.isString()) return std::nullopt;
  return base::utf8_lossy(entry.getStringValue());
}

std::optional<QPDFObjectHandle> resolve_dictionary(QPDFObjectHandle object) {
  if (!object.isDictionary()) return std::nullopt;
  return object;
}

std::string key_text(const std::string& key) {
  return base::utf8_lossy(std::string_view(key).substr(key.starts_with('/') ? 1 : 0));
}

bool is_auto_fire_location(std::string_view location) {
  return location.starts_with("Catalog /OpenAction") || location.starts_with("Catalog /AA") ||
         location.find(" /AA /") != std::string_view::npos;
}

std::string action_file_target(QPDFObjectHandle action) {
  QPDFObjectHandle file = action.getKey("/F");
  if (file.isIndirect()) return {};
  if (std::optional<std::string> text = direct_string(file)) return *text;
  if (!file.isDictionary()) return {};
  QPDFObjectHandle entry = file.hasKey("/UF") ? file.getKey("/UF") : file.getKey("/F");
  return direct_string(entry).value_or(std::string());
}

ScriptText read_script_text(QPDFObjectHandle js_entry) {
  ScriptText script;
  if (js_entry.isString()) {
    script.text = decode_pdf_text(js_entry.getStringValue());
  } else if (js_entry.isStream()) {
    auto bytes = read_stream_capped(js_entry, script_stream_cap);
    if (bytes.ok()) {
      script.text = decode_pdf_text(*bytes);
    } else {
      script.unread = bytes.error();
    }
  }
  return script;
}

void analyze_action(ScanContext& context, QPDFObjectHandle action, const std::string& location,
                    const std::optional<FindingOrigin>& origin) {
  std::set<QPDFObjGen> examined;
  std::vector<PendingAction> pending;
  pending.push_back({action, location, 0});
  while (!pending.empty() && context.step()) {
    PendingAction current = std::move(pending.back());
    pending.pop_back();
    try {
      std::optional<QPDFObjectHandle> dict = resolve_dictionary(current.object);
      if (!dict) continue;
      if (dict->isIndirect() && !examined.insert(dict->getObjGen()).second) continue;
      if (std::optional<PdfFinding> finding = action_finding(*dict, current.location, origin)) {
        append(context, std::move(*finding));
      }
      QPDFObjectHandle next = dict->getKey("/Next");
      const bool is_list = !next.isIndirect() && next.isArray();
      if (!is_list && !next.isIndirect() && !next.isDictionary()) continue;
      if (current.depth + 1 > max_chain_depth) {
        context.budget.stop("follow-up actions are chained more than " + std::to_string(max_chain_depth) +
                            " deep at " + location + "; the scan stopped there and the rest was NOT examined");
        break;
      }
      if (!is_list) {
        pending.push_back({next, current.location + " \u2192 next", current.depth + 1});
        continue;
      }
      const int count = next.getArrayNItems();
      for (int i = count - 1; i >= 0; --i) {
        pending.push_back(
            {next.getArrayItem(i), current.location + " \u2192 next[" + std::to_string(i) + "]", current.depth + 1});
      }
    } catch (const std::exception&) {
      // A damaged object passes over this action only; the rest of the chain goes on.
    }
  }
}

}  // namespace pdf_threat
