/*
 * Takes one report from the save dialog to disk and words its outcome. generate_report asks for a
 * name, runs the evidence check, renders the assembled inputs in the format the name asks for, and
 * hands the bytes to save_report_with_sidecar, which refuses the evidence file before it writes
 * anything. A step that fails puts its message in the panel state for report_outcome_line; a
 * missing or cancelled dialog leaves that state alone.
 */
#include "exports/report_panel.hpp"

#include <chrono>

#include "attachments/attachments.hpp"
#include "exports/html_report.hpp"
#include "exports/pdf_report.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace exports {
namespace {

namespace fs = std::filesystem;

// fs::equivalent compares the files and not the spelling of their paths, so a link to the evidence
// matches too. With `ec` a target that does not exist yet gives false instead of throwing.
bool is_evidence(const fs::path& target, const std::optional<fs::path>& evidence_path) {
  std::error_code ec;
  return evidence_path && fs::equivalent(target, *evidence_path, ec);
}

}  // namespace

std::string default_report_name(const std::optional<fs::path>& evidence_path) {
  std::string stem = "nsf";
  if (evidence_path) {
    const std::string name = evidence_path->filename().string();
    // "case.v2.nsf" proposes "case.v2-report.html"; an unusable name keeps the stem "nsf".
    if (!name.empty() && name != ".." && name != "." && shared::is_valid_utf8(name)) {
      stem = evidence_path->filename().stem().string();
    }
  }
  return stem + "-report.html";
}

bool is_pdf_report_name(const fs::path& path) {
  const std::optional<std::string> extension = attachments::extract_lowercase_extension(path.filename().string());
  // An empty optional compares unequal to "pdf", so a name without an extension gets HTML.
  return extension == "pdf";
}

fs::path make_sidecar_path(const fs::path& report) {
  fs::path sidecar = report;
  // Appending keeps the extension: "a.html" and "a.pdf" get separate sidecars, where replacing it
  // would give both "a.sha256".
  sidecar += ".sha256";
  return sidecar;
}

base::Result<fs::path> save_report_with_sidecar(const fs::path& path, std::string_view bytes,
                                                const std::optional<fs::path>& evidence_path) {
  const fs::path sidecar = make_sidecar_path(path);
  // Both targets are compared before the first write, so a refusal leaves the disk untouched.
  if (is_evidence(path, evidence_path)) return base::fail("write report: the chosen file is the evidence file");
  if (is_evidence(sidecar, evidence_path)) return base::fail("write sidecar: its name is the evidence file");

  if (auto written = shared::replace_file_atomically(path, bytes); !written) {
    return base::fail("write report: " + written.error().message);
  }
  // The sidecar states the file as stored, not the bytes meant to be stored.
  base::Result<std::string> stored = shared::read_whole_file(path, bytes.size());
  if (!stored) return base::fail("re-read report: " + stored.error());
  const std::string sha256 = shared::format_sha256_hex(shared::sha256(std::string_view(*stored)));
  std::string name = path.filename().string();
  if (name.empty() || !shared::is_valid_utf8(name)) name = "report.html";
  // Digest, two spaces and the bare file name form the line that `sha256sum -c` reads when run in
  // the report's folder.
  if (auto written = shared::replace_file_atomically(sidecar, sha256 + "  " + name + "\n"); !written) {
    return base::fail("write sidecar: " + written.error().message);
  }
  return path;
}

bool generate_report(ReportPanelState& state, const ReportPanelInput& input) {
  if (input.dialogs == nullptr) return false;
  const base::Result<std::optional<fs::path>> chosen = input.dialogs->save_file(
      {"Save examination report (extension picks the format)",
       {{"HTML report", {"html"}}, {"PDF report", {"pdf"}}},
       default_report_name(input.evidence_path)});
  if (!chosen) {
    state.last_outcome = ReportFailed{"save dialog: " + chosen.error()};
    return true;
  }
  // The outer result holds a dialog failure, the inner optional a cancel. `path` below refers into
  // `chosen`.
  if (!*chosen) return false;
  const fs::path& path = **chosen;
  if (input.check_evidence) {
    if (base::Status<std::string> unchanged = input.check_evidence(); !unchanged) {
      state.last_outcome = ReportFailed{unchanged.error()};
      return true;
    }
  }

  ReportInputs inputs = input.assemble ? input.assemble() : ReportInputs{};
  // Set after assemble, so these two values replace whatever the snapshot held. The form is passed
  // by pointer and must outlive the rendering.
  inputs.form = &state.form;
  inputs.generated_utc = shared::format_rfc3339_utc(std::chrono::system_clock::now());
  std::string bytes;
  if (is_pdf_report_name(path)) {
    base::Result<std::string> rendered = render_pdf_report(inputs);
    if (!rendered) {
      state.last_outcome = ReportFailed{rendered.error()};
      return true;
    }
    bytes = std::move(*rendered);
  } else {
    bytes = render_html_report(inputs);
  }
  base::Result<fs::path> saved = save_report_with_sidecar(path, bytes, input.evidence_path);
  if (saved) {
    state.last_outcome = ReportWritten{*saved};
  } else {
    state.last_outcome = ReportFailed{saved.error()};
  }
  return true;
}

std::string report_outcome_line(const ReportOutcome& outcome) {
  if (const auto* written = std::get_if<ReportWritten>(&outcome)) {
    return "\u25CF Report written to " + shared::path_to_utf8(written->path) + " (with .sha256 sidecar)";
  }
  // With two alternatives, what is not ReportWritten is ReportFailed; a third would make this
  // std::get throw.
  return "\u26A0 " + std::get<ReportFailed>(outcome).message;
}

}  // namespace exports
