// evidence-run records EVIDENCE OUTDIR: SAVE ALL RECORDS into OUTDIR/records through a scripted
// dialog, when the database has non-note records.

#include <chrono>

#include "carving/records.hpp"
#include "shared/text.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

int run_records(Arguments& args) {
  const std::string evidence = args.positional("EVIDENCE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  args.finish();

  Session session;
  session.open(evidence);
  app::App& app = session.app();
  // Gathers what the save needs from the opened app, plus this session's dialogs, so the save asks
  // the scripted dialog for its folder. The evidence path is dereferenced here, which is valid
  // only after a successful open.
  const carving::RecordsInputs inputs{app.non_note_records.rows,
                                      app.non_note_records.summary_slots,
                                      app.non_note_records.unexamined_slots,
                                      app.evidence(),
                                      app.database_loaded(),
                                      shared::path_to_utf8(*app.evidence_path),
                                      app.evidence_sha256,
                                      app.evidence_path,
                                      &session.dialogs()};
  // Both counts are worked out from the rows before the save and are not figures the save returns.
  std::uint64_t without_length = 0;
  std::uint64_t written = 0;
  for (const carving::RecordRow& row : inputs.rows) {
    without_length += row.plausible ? 0 : 1;
    // A record counts as written if its length is plausible and it ends within the evidence. With
    // 1000 bytes of evidence, a record at offset 900 with length 100 counts, while one with length
    // 101 does not.
    written += row.plausible && row.file_offset + row.stated_length <= inputs.evidence.size() ? 1 : 0;
  }
  const auto started = std::chrono::steady_clock::now();
  // Without records there is nothing to ask or save: no records folder is requested, and the
  // summary shows zeros for records and written.
  if (!inputs.rows.empty()) {
    // Queued just before the save, whose dialog takes it as the chosen folder.
    session.dialogs().answer(out / "records");
    const auto outcome = carving::save_all_records(app.records_view, inputs, std::chrono::system_clock::now());
    // No outcome, or one that wrote nothing, ends the run with exit code 1 and no summary line.
    if (!outcome || !outcome->written) throw Failure(outcome ? outcome->message : "nothing was written");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  Summary summary;
  summary.add("records", static_cast<std::uint64_t>(inputs.rows.size()))
      .add("without_length", without_length)
      .add("unlocated", inputs.unlocated)
      .add("unexamined", inputs.unexamined)
      .add("written", inputs.rows.empty() ? std::uint64_t{0} : written)
      .add_ms("ms", ms);
  summary.print();
  return 0;
}

}  // namespace
}  // namespace evidence_run

// Constructed before main runs, which enters the subcommand in the registry; it stands outside the
// namespace, hence the qualified names.
static const evidence_run::Registration kRecords{"records", "EVIDENCE OUTDIR", evidence_run::run_records};
