// report FORMAT DATABASE OUTDIR [--examiner T] [--case-ref T] [--evidence-ref T] [--notes T]
//        [--artifact PATH]...
// The examination report as the REPORT tool writes it: the form filled in, each --artifact listed
// among the session's files as if exported earlier, the save dialog answered with
// OUTDIR/{stem}-report.{FORMAT}, then GENERATE REPORT and the shell's bookkeeping.

#include <chrono>

#include "app/central_view.hpp"
#include "app/report_view.hpp"
#include "exports/report_panel.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "subcommand.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t count_occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// The page count a PDF's page tree states.
std::uint64_t pdf_pages(std::string_view pdf) {
  const std::size_t at = pdf.find("/Type /Pages ");
  if (at == std::string_view::npos) return 0;
  const std::size_t count = pdf.find("/Count ", at);
  return count == std::string_view::npos ? 0 : std::stoull(std::string(pdf.substr(count + 7, 20)));
}

// Whether the sidecar names the report as stored now.
bool sidecar_matches(const fs::path& report, const std::string& stored) {
  auto sidecar = shared::read_whole_file(exports::make_sidecar_path(report), 4096);
  if (!sidecar) return false;
  const std::string expected = shared::format_sha256_hex(shared::sha256(std::string_view(stored))) + "  " +
                               report.filename().string() + "\n";
  return *sidecar == expected;
}

int run_report(evidence_run::Arguments& args) {
  const std::string format = args.positional("FORMAT");
  if (format != "html" && format != "pdf") throw evidence_run::Failure("FORMAT must be html or pdf, not " + format);
  const fs::path database = args.positional("DATABASE");
  const fs::path out = evidence_run::make_output_folder(args.positional("OUTDIR"));
  exports::ReportForm form;
  form.examiner = args.option("examiner").value_or("");
  form.case_reference = args.option("case-ref").value_or("");
  form.evidence_reference = args.option("evidence-ref").value_or("");
  form.notes = args.option("notes").value_or("");
  const std::vector<std::string> artifacts = args.options("artifact");
  args.finish();

  evidence_run::Session session;
  session.open(database);
  app::App& app = session.app();
  app.report_panel.form = form;
  for (const std::string& artifact : artifacts) {
    app::record_artifact(app.session_artifacts, artifact, custody::ArtifactKind::NoteExport, app.evidence_sha256);
  }
  const fs::path target = out / (database.stem().string() + "-report." + format);
  session.dialogs().answer(target);

  const auto started = std::chrono::steady_clock::now();
  const exports::ReportPanelInput input = app::report_panel_input(app);
  if (!exports::generate_report(app.report_panel, input)) throw evidence_run::Failure("the save dialog gave no name");
  app::CentralAction action;
  app::hand_back_report_outcome(app, action);
  app::carry_out_central_actions(app, std::move(action));
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  if (const auto* failed = std::get_if<exports::ReportFailed>(&*app.report_panel.last_outcome)) {
    throw evidence_run::Failure(failed->message);
  }

  auto stored = shared::read_whole_file(target, std::size_t{1} << 30);
  if (!stored) throw evidence_run::Failure("read the report back: " + stored.error());
  const bool pdf = format == "pdf";
  evidence_run::Summary()
      .add("format", format)
      .add("pages", pdf ? pdf_pages(*stored) : std::uint64_t{0})
      .add("bytes", static_cast<std::uint64_t>(stored->size()))
      // Headings: <h2> in HTML, the 11-point bold text objects in the PDF.
      .add("sections", static_cast<std::uint64_t>(count_occurrences(*stored, pdf ? "/F2 11 Tf" : "<h2>")))
      .add("sidecar_ok", std::uint64_t{sidecar_matches(target, *stored) ? 1u : 0u})
      .add("output", target.string())
      .add_ms("ms", elapsed.count())
      .print();
  return 0;
}

const evidence_run::Registration kReport{
    "report",
    "FORMAT DATABASE OUTDIR [--examiner T] [--case-ref T] [--evidence-ref T] [--notes T] [--artifact PATH]...", run_report};

}  // namespace
