#include "pdf_threat/lib.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "qpdf_headers.hpp"

#include "actions.hpp"
#include "base/utf8.hpp"
#include "pdf_text.hpp"
#include "scan_budget.hpp"

namespace pdf_threat {

namespace {

constexpr std::string_view reader_name = "qpdf";
constexpr std::string_view xfa_target = "Adobe XFA form (XML/HTML/JS payload)";

constexpr std::array<std::string_view, 19> executable_extensions = {
    "sh", "js", "py", "rb", "pl", "exe", "dll", "bat", "cmd", "ps1", "scr", "vbs", "jar", "msi", "lnk", "hta", "wsf",
    "wsh", "com"};

ScanFailure failure(std::vector<std::string> messages) { return ScanFailure{std::move(messages)}; }

// Runs one item of the walk; a reader exception passes over that item only.
template <class F>
void guarded(F&& item) {
  try {
    item();
  } catch (const std::exception&) {
  }
}

// Calls `visit(name, value)` for each (name, value) pair of a name tree, in tree order. Kids nodes
// are walked with an explicit stack and each indirect node at most once, so a tree that refers back
// to itself ends.
template <class Visit>
void walk_name_tree(QPDFObjectHandle root, ScanContext& context, Visit&& visit) {
  struct Level {
    QPDFObjectHandle kids;
    int next;
  };
  std::set<QPDFObjGen> walked;
  std::vector<Level> stack;
  const auto enter = [&](QPDFObjectHandle node) {
    if (node.isIndirect() && !walked.insert(node.getObjGen()).second) return;
    QPDFObjectHandle names = node.getKey("/Names");
    if (!names.isIndirect() && names.isArray()) {
      const int count = names.getArrayNItems();
      for (int i = 0; i + 1 < count && context.step(); i += 2) {
        guarded([&] {
          QPDFObjectHandle name = names.getArrayItem(i);
          if (name.isIndirect() || !name.isString()) return;
          visit(base::utf8_lossy(name.getStringValue()), names.getArrayItem(i + 1));
        });
      }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isIndirect() && kids.isArray()) stack.push_back({kids, 0});
  };
  guarded([&] { enter(root); });
  while (!stack.empty() && context.step()) {
    Level& level = stack.back();
    if (level.next >= level.kids.getArrayNItems()) {
      stack.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    guarded([&] {
      if (std::optional<QPDFObjectHandle> node = resolve_dictionary(kid)) enter(*node);
    });
  }
}

bool has_executable_extension(const std::string& file_name) {
  const std::string lowered = unicode_lower(file_name);
  const std::size_t dot = lowered.rfind('.');
  const std::string extension = dot == std::string::npos ? lowered : lowered.substr(dot + 1);
  return std::find(executable_extensions.begin(), executable_extensions.end(), extension) !=
         executable_extensions.end();
}

PdfFinding embedded_file_finding(const std::string& tree_name, QPDFObjectHandle value) {
  std::string file_name = tree_name;
  if (std::optional<QPDFObjectHandle> filespec = resolve_dictionary(value)) {
    QPDFObjectHandle entry = filespec->hasKey("/UF") ? filespec->getKey("/UF") : filespec->getKey("/F");
    if (std::optional<std::string> text = direct_string(entry)) file_name = *text;
  }
  const bool executable = has_executable_extension(file_name);
  std::vector<std::string> reasons = {"Embedded file in PDF"};
  if (executable) reasons.emplace_back("executable extension");
  return PdfFinding{"Embedded file", "Names /EmbeddedFiles /" + tree_name, std::move(file_name), std::move(reasons),
                    std::nullopt, static_cast<std::uint8_t>(executable ? 2 : 1)};
}

void analyze_dictionary_actions(ScanContext& context, QPDFObjectHandle entry, const std::string& prefix,
                                const std::optional<FindingOrigin>& origin) {
  std::optional<QPDFObjectHandle> actions = resolve_dictionary(entry);
  if (!actions) return;
  for (const auto& entry_item : actions->ditems()) {
    if (context.budget.exhausted()) return;
    guarded([&] { analyze_action(context, entry_item.second, prefix + key_text(entry_item.first), origin); });
  }
}

void scan_catalog(ScanContext& context, QPDFObjectHandle catalog) {
  guarded([&] {
    if (catalog.hasKey("/OpenAction")) {
      analyze_action(context, catalog.getKey("/OpenAction"), "Catalog /OpenAction", std::nullopt);
    }
  });
  guarded([&] { analyze_dictionary_actions(context, catalog.getKey("/AA"), "Catalog /AA /", std::nullopt); });
  guarded([&] {
    std::optional<QPDFObjectHandle> form = resolve_dictionary(catalog.getKey("/AcroForm"));
    if (!form || !form->hasKey("/XFA")) return;
    PdfFinding xfa{"XFA form", "Catalog /AcroForm /XFA", std::string(xfa_target),
                   {"XFA can carry JavaScript and external references",
                    "Modern Adobe Reader disables XFA - legacy / migration only"},
                   std::nullopt, 1};
    if (context.budget.record(xfa)) context.findings.push_back(std::move(xfa));
  });
  guarded([&] {
    std::optional<QPDFObjectHandle> names = resolve_dictionary(catalog.getKey("/Names"));
    if (!names) return;
    guarded([&] {
      std::optional<QPDFObjectHandle> scripts = resolve_dictionary(names->getKey("/JavaScript"));
      if (!scripts) return;
      walk_name_tree(*scripts, context, [&](const std::string& name, QPDFObjectHandle value) {
        analyze_action(context, value, "Names /JavaScript /" + name, std::nullopt);
      });
    });
    guarded([&] {
      std::optional<QPDFObjectHandle> files = resolve_dictionary(names->getKey("/EmbeddedFiles"));
      if (!files) return;
      walk_name_tree(*files, context, [&](const std::string& name, QPDFObjectHandle value) {
        PdfFinding finding = embedded_file_finding(name, value);
        if (context.budget.record(finding)) context.findings.push_back(std::move(finding));
      });
    });
  });
}

float to_float(QPDFObjectHandle number) {
  if (number.isInteger()) return static_cast<float>(number.getIntValue());
  const double value = number.getNumericValue();
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::optional<std::array<float, 4>> annotation_rect(QPDFObjectHandle annotation) {
  QPDFObjectHandle rect = annotation.getKey("/Rect");
  if (rect.isIndirect() || !rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
  std::array<float, 4> values{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = rect.getArrayItem(i);
    if (item.isIndirect() || !(item.isInteger() || item.isReal())) return std::nullopt;
    values[static_cast<std::size_t>(i)] = to_float(item);
  }
  return values;
}

std::uint16_t page_index_of(std::size_t page_number) {
  const auto wrapped = static_cast<std::uint16_t>(page_number % 65536);
  return wrapped == 0 ? 0 : static_cast<std::uint16_t>(wrapped - 1);
}

class PageScanner {
 public:
  explicit PageScanner(ScanContext& context) : context_(context) {}

  void scan_page(std::size_t page_number, QPDFObjectHandle page) {
    const FindingOrigin page_origin{page_index_of(page_number), std::nullopt};
    const std::string prefix = "Page " + std::to_string(page_number);
    guarded([&] { analyze_dictionary_actions(context_, page.getKey("/AA"), prefix + " /AA /", page_origin); });
    guarded([&] {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) return;
      std::size_t number = 0;
      const int count = annots.getArrayNItems();
      for (int i = 0; i < count && context_.step(); ++i) {
        QPDFObjectHandle element = annots.getArrayItem(i);
        if (!element.isIndirect()) continue;
        ++number;
        // An annotation belongs to one page; one listed again (here or on another page) is
        // examined where it is first met.
        if (!annotations_.insert(element.getObjGen()).second) continue;
        guarded([&] { scan_annotation(prefix + " annot " + std::to_string(number), page_origin, element); });
      }
    });
  }

 private:
  void scan_annotation(const std::string& location, FindingOrigin origin, QPDFObjectHandle element) {
    std::optional<QPDFObjectHandle> annotation = resolve_dictionary(element);
    if (!annotation) return;
    origin.rect = annotation_rect(*annotation);
    guarded([&] {
      if (annotation->hasKey("/A")) analyze_action(context_, annotation->getKey("/A"), location, origin);
    });
    guarded([&] { analyze_dictionary_actions(context_, annotation->getKey("/AA"), location + " /AA /", origin); });
  }

  ScanContext& context_;
  std::set<QPDFObjGen> annotations_;
};

bool is_page_tree_node(QPDFObjectHandle node) {
  QPDFObjectHandle type = node.getKey("/Type");
  if (type.isName() && type.getName() == "/Page") return false;
  return node.getKey("/Kids").isArray();
}

// Pages in page-tree order, numbered from 1. The tree is walked with an explicit stack, each
// indirect tree node at most once (so a tree that refers back to itself ends and a node listed
// twice is not walked twice) and each page object examined at its first place only.
void scan_pages(ScanContext& context, QPDFObjectHandle catalog) {
  std::optional<QPDFObjectHandle> root;
  guarded([&] {
    root = resolve_dictionary(catalog.getKey("/Pages"));
    if (root && !is_page_tree_node(*root)) root.reset();
  });
  if (!root) return;
  PageScanner scanner(context);
  std::set<QPDFObjGen> walked;
  std::set<QPDFObjGen> pages_seen;
  std::vector<std::pair<QPDFObjectHandle, int>> stack;
  if (root->isIndirect()) walked.insert(root->getObjGen());
  stack.emplace_back(root->getKey("/Kids"), 0);
  std::size_t page_number = 0;
  while (!stack.empty() && context.step()) {
    QPDFObjectHandle kids = stack.back().first;
    int& next = stack.back().second;
    int count = 0;
    guarded([&] { count = kids.getArrayNItems(); });
    if (next >= count) {
      stack.pop_back();
      continue;
    }
    QPDFObjectHandle kid = kids.getArrayItem(next++);
    guarded([&] {
      std::optional<QPDFObjectHandle> node = resolve_dictionary(kid);
      if (node && is_page_tree_node(*node)) {
        if (node->isIndirect() && !walked.insert(node->getObjGen()).second) return;
        stack.emplace_back(node->getKey("/Kids"), 0);
        return;
      }
      if (!kid.isIndirect()) return;
      ++page_number;
      if (!node || !pages_seen.insert(kid.getObjGen()).second) return;
      scanner.scan_page(page_number, *node);
    });
  }
}

// Severity, highest first, then kind; the walk's order among equals.
void order_findings(std::vector<PdfFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const PdfFinding& a, const PdfFinding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.kind < b.kind;
  });
}

}  // namespace

std::string ScanFailure::display() const {
  std::string out;
  for (const std::string& message : messages) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

std::size_t max_nesting_depth(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, 9, "endstream") == 0) {
      pos += 9;
      continue;
    }
    if (text.compare(pos, 6, "stream") == 0) {
      const std::size_t end = text.find("endstream", pos + 6);
      if (end == std::string_view::npos) return deepest;
      pos = end + 9;
      continue;
    }
    const char c = text[pos];
    const char after = pos + 1 < text.size() ? text[pos + 1] : '\0';
    if ((c == '<' && after == '<') || c == '[') {
      deepest = std::max(deepest, ++depth);
      pos += c == '[' ? 1 : 2;
    } else if ((c == '>' && after == '>') || c == ']') {
      if (depth > 0) --depth;
      pos += c == ']' ? 1 : 2;
    } else {
      ++pos;
    }
  }
  return deepest;
}

ScanResult analyze_pdf(std::span<const std::uint8_t> document) {
  const std::size_t depth = max_nesting_depth(document);
  if (depth > max_accepted_nesting) {
    return base::fail(failure({"parse PDF", "this file nests arrays or dictionaries " + std::to_string(depth) +
                                                " deep, and this refuses to parse past " +
                                                std::to_string(max_accepted_nesting) +
                                                ". Parsing it would end the process rather than fail"}));
  }
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(true);
  try {
    // Loading also decrypts: an encrypted document is opened with the empty user password.
    pdf.processMemoryFile("document", reinterpret_cast<const char*>(document.data()), document.size(), "");
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password || e.getObject().find("encryption") != std::string::npos) {
      return base::fail(failure({"parse PDF",
                                 "decrypt PDF: empty user password failed; the document is password protected and "
                                 "could not be examined",
                                 e.what()}));
    }
    return base::fail(failure({"parse PDF", "load PDF (" + std::string(reader_name) + ")", e.what()}));
  } catch (const std::exception& e) {
    return base::fail(failure({"parse PDF", "load PDF (" + std::string(reader_name) + ")", e.what()}));
  }

  std::vector<PdfFinding> findings;
  ScanBudget budget;
  ScanContext context{pdf, findings, budget};
  std::optional<QPDFObjectHandle> catalog;
  guarded([&] {
    QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
    if (root.isIndirect() && root.isDictionary()) catalog = root;
  });
  if (catalog) {
    scan_catalog(context, *catalog);
    scan_pages(context, *catalog);
  }
  if (budget.exhausted()) return base::fail(failure({"examine PDF", budget.reason()}));
  order_findings(findings);
  return findings;
}

}  // namespace pdf_threat
