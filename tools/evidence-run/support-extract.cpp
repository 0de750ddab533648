// evidence-run support-extract EVIDENCE OUTDIR [--include-file-name] [--note TEXT]: opens the file
// as the window does, takes the support snapshot, and saves the report and the diagnostic extract
// through the support dialog's own save.

#include "app/support_dialogs.hpp"
#include "shared/file_io.hpp"
#include "support_run.hpp"

namespace evidence_run {
namespace {

// Fills in the support dialog over the opened evidence, writes the rendered report itself and has
// the dialog save the diagnostic extract, then reads that extract back and tallies its lines for
// the summary. Report and extract follow from the same dialog state, so the file-name choice and
// the note must be set before either is made. A hex row is told by its start: ten digits or
// capitals A to F, then two spaces.
bool is_hex_row(std::string_view line) {
  // The length is tested first because substr throws when its start lies beyond the end of the
  // line.
  if (line.size() < 12 || line.substr(10, 2) != "  ") return false;
  for (char c : line.substr(0, 10)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int run_support_extract(Arguments& args) {
  const std::string evidence = args.positional("EVIDENCE");
  const std::filesystem::path outdir = make_output_folder(args.positional("OUTDIR"));
  const bool include_file_name = args.flag("include-file-name");
  const std::string note = args.option("note").value_or("");
  args.finish();

  Session session;
  app::App& app = session.app();
  // This returns once the census is no longer pending; the reference is to the app's own dialog,
  // so the fields set next are the ones the save works with.
  support::SupportDialogState& state = open_support_dialog(session, evidence);
  state.include_file_name = include_file_name;
  state.operator_note = note;

  const std::string report = support::render_support_report(state);
  write_output_text(outdir / "support-report.txt", report);
  const std::filesystem::path extract_path = outdir / "nsf-support-extract.txt";
  session.dialogs().answer(extract_path);
  app::save_diagnostic_extract(app);
  if (state.extract_outcome.kind != support::SaveOutcome::Kind::Saved) throw Failure(state.extract_outcome.text);

  const auto extract = shared::read_whole_file(extract_path, std::size_t{1} << 30);
  if (!extract) throw Failure("read " + extract_path.string() + ": " + extract.error());
  std::uint64_t sections = 0, hex_rows = 0, not_copied = 0;
  std::size_t start = 0;
  // A last line without a newline is still counted, and a final newline adds no empty line after
  // it.
  while (start < extract->size()) {
    std::size_t end = extract->find('\n', start);
    if (end == std::string::npos) end = extract->size();
    const std::string_view line = std::string_view(*extract).substr(start, end - start);
    // The three tests are independent, so a heading that contains "not copied" raises two tallies.
    if (line.starts_with("== ")) ++sections;
    if (line.find("not copied") != std::string_view::npos) ++not_copied;
    if (is_hex_row(line)) ++hex_rows;
    start = end + 1;
  }
  std::uint64_t failed = 0;
  // Failures are grouped by text and summed here: groups of 2 and 1 give 3. Without a census the
  // summary shows "-", which keeps "not taken" apart from zero.
  if (state.census) {
    for (const auto& [text, count] : state.census->failures) failed += count;
  }
  Summary()
      .add("file", evidence)
      .add("report_bytes", static_cast<std::uint64_t>(report.size()))
      .add("extract_bytes", static_cast<std::uint64_t>(extract->size()))
      .add("sections", sections)
      .add("hex_rows", hex_rows)
      .add("not_copied", not_copied)
      .add("census_verified", state.census ? std::to_string(state.census->verified) : std::string("-"))
      .add("census_failed", state.census ? std::to_string(failed) : std::string("-"))
      .print();
  return 0;
}

}  // namespace

static const Registration kSupportExtract{"support-extract", "EVIDENCE OUTDIR [--include-file-name] [--note TEXT]", run_support_extract};

}  // namespace evidence_run
