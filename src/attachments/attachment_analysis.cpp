#include "attachments/attachment_analysis.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "attachments/attachments.hpp"
#include "attachments/disk_image.hpp"
#include "attachments/html_analysis.hpp"
#include "attachments/ole_analysis.hpp"
#include "attachments/pe_analysis.hpp"
#include "attachments/zip_analysis.hpp"
#include "base/utf8.hpp"
#include "pdf_threat/lib.hpp"
#include "shared/sniff.hpp"
#include "shared/text.hpp"

namespace attachments {

namespace {

using shared::Finding;
using shared::Severity;

void append(std::vector<Finding>& findings, std::vector<Finding> more) {
  for (Finding& finding : more) findings.push_back(std::move(finding));
}

Severity pdf_severity(std::uint8_t grade) {
  switch (grade) {
    case 0: return Severity::Info;
    case 1: return Severity::Warning;
    default: return Severity::Critical;
  }
}

void append_pdf_scan(std::vector<Finding>& findings, std::span<const std::uint8_t> bytes) {
  const pdf_threat::ScanResult scan = pdf_threat::analyze_pdf(bytes);
  if (!scan) {
    findings.emplace_back("PDF could not be examined",
                          scan.error().display() +
                              ". The document was NOT analysed - encrypted, truncated or malformed are all possible, "
                              "and none of them means it is safe.",
                          Severity::Unexamined);
    return;
  }
  if (scan->empty()) {
    findings.emplace_back("PDF examined, nothing flagged",
                          "The document parsed and no check matched. That is not a finding of safety - it means none "
                          "of the checks here fired.",
                          Severity::Info);
    return;
  }
  for (const pdf_threat::PdfFinding& pdf : *scan) {
    std::string detail = pdf.target;
    if (!pdf.location.empty()) detail = fmt::format("{} [{}]", detail, pdf.location);
    if (!pdf.reasons.empty()) detail = fmt::format("{} ({})", detail, fmt::join(pdf.reasons, ", "));
    findings.emplace_back("PDF: " + pdf.kind, std::move(detail), pdf_severity(pdf.severity));
  }
}

}  // namespace

std::vector<Finding> analyze_attachment(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::vector<Finding> findings;
  if (bytes.empty()) {
    findings.emplace_back("No content to examine",
                          "A filename was recovered but the attachment's bytes were not extracted, so nothing here has "
                          "been analysed.",
                          Severity::Unexamined);
    return findings;
  }
  if (bytes.size() > kAnalysisCapBytes) {
    findings.emplace_back("Attachment exceeds the analysis cap",
                          fmt::format("{} bytes is over the {}-byte cap; this attachment was NOT examined.",
                                      bytes.size(), kAnalysisCapBytes),
                          Severity::Unexamined);
    return findings;
  }
  const std::string lower_name = shared::ascii_lower(name);
  const std::optional<std::string_view> kind = shared::sniff_content_kind(bytes);

  if (kind == "exe") {
    findings.emplace_back("Executable image",
                          "The content is a Windows executable, which runs native code on a double-click - no document "
                          "and no macro prompt in the way.",
                          Severity::Critical);
  } else if (kind == "elf") {
    findings.emplace_back("Executable image", "The content is an ELF executable.", Severity::Critical);
  }

  const std::optional<std::string> extension = extract_lowercase_extension(name);
  if (extension && kind && !matches_declared_extension(*kind, *extension)) {
    findings.emplace_back("Extension does not match the content",
                          fmt::format("Named .{} but the bytes are {}.", *extension, *kind), Severity::Warning);
  }

  if (ends_with_any(lower_name, kLaunchableExtensions)) {
    findings.emplace_back("Executable or scripting file extension",
                          "The filename ends in an extension the operating system may execute.", Severity::Warning);
  }

  if (has_pe_signature(bytes)) append(findings, analyze_pe_image(bytes));

  if (extension == "htm" || extension == "html") {
    // Valid UTF-8 (the usual case) is examined in place; only other bytes are decoded into a copy.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::optional<std::string> decoded =
        base::is_valid_utf8(raw) ? std::nullopt : std::optional<std::string>(base::utf8_lossy(raw));
    for (Finding& finding : analyze_html_body(decoded ? std::string_view(*decoded) : raw)) {
      finding.title += " (in the attachment)";
      findings.push_back(std::move(finding));
    }
  }

  if (kind == "pdf" || lower_name.ends_with(".pdf")) append_pdf_scan(findings, bytes);

  if (has_iso9660_signature(bytes) || is_named_as_disk_image(name, bytes.size())) {
    append(findings, list_iso9660_image(name, bytes));
  }

  if (kind == "zip") {
    append(findings, analyze_zip_archive(bytes));
  } else if (kind == "rar" || kind == "7z") {
    findings.emplace_back("Archive format not enumerated",
                          "This build does not enumerate RAR or 7z archives, so their contents have NOT been examined. "
                          "Nothing here says they are safe.",
                          Severity::Unexamined);
  } else if (kind == "ole2") {
    append(findings, analyze_ole_document(bytes));
  }
  return findings;
}

}  // namespace attachments
