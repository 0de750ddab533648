// The PDF report over arbitrary form texts and evidence path: the qpdf library opens every result
// without a warning, and the content streams hold only the writer's own operators, one string shown
// per text object, so no text can add drawing operators.

#include "qpdf_headers.hpp"  // qpdf's headers with the settings they ask of their users

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exports/pdf_report.hpp"

namespace {

class OperatorCount : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) return;
    const std::string name = object.getOperatorValue();
    static const std::set<std::string> kWriterOperators = {"rg", "RG", "BT", "ET", "Tf", "Td", "Tj", "w", "m", "l", "S"};
    if (!kWriterOperators.contains(name)) std::abort();
    if (name == "BT") ++text_objects;
    if (name == "Tj") ++shown;
  }
  void handleEOF() override {}
  std::size_t text_objects = 0, shown = 0;
};

// The input split at NUL bytes: examiner, case reference, evidence reference, notes, evidence path.
std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out(5);
  std::size_t field = 0;
  for (const char c : text) {
    if (c == '\0' && field + 1 < out.size()) {
      ++field;
    } else {
      out[field] += c;
    }
  }
  return out;
}

const custody::ToolIdentity kIdentity{std::nullopt, std::nullopt, "1.2.89", "not established"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
  const exports::ReportForm form{parts[0], parts[1], parts[2], parts[3]};
  static const std::string evidence = "evidence";
  exports::ReportInputs inputs;
  inputs.tool_version = "1.2.89";
  inputs.generated_utc = "2026-01-01T00:00:00+00:00";
  inputs.form = &form;
  inputs.evidence_path_text = parts[4];
  inputs.evidence_bytes = {reinterpret_cast<const std::uint8_t*>(evidence.data()), evidence.size()};
  inputs.tool_identity = &kIdentity;
  const base::Result<std::string> pdf = exports::render_pdf_report(inputs);
  if (!pdf) std::abort();

  QPDF reader;
  reader.setSuppressWarnings(true);
  try {
    reader.processMemoryFile("report.pdf", pdf->data(), pdf->size());
    if (reader.getPDFVersion() != "1.3") std::abort();
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(reader).getAllPages()) {
      OperatorCount count;
      page.parseContents(&count);
      if (count.text_objects != count.shown) std::abort();
    }
  } catch (const std::exception&) {
    std::abort();
  }
  if (reader.anyWarnings()) std::abort();
  return 0;
}
