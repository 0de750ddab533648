// evidence-run carve EVIDENCE OUTDIR [--cancel-at OFFSET] [--resume]: the carve worker as SCAN or
// RESUME PREVIOUS SCAN starts it, then the three exports through scripted dialogs.

#include <atomic>
#include <chrono>
#include <cstdio>

#include "carving/carve_export.hpp"
#include "carving/carve_panel.hpp"
#include "shared/text.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

std::string outcome_text(const std::optional<carving::ExportOutcome>& outcome, const std::string& what) {
  if (!outcome) throw Failure(what + ": nothing was written");
  if (!outcome->written) throw Failure(what + ": " + outcome->message);
  return shared::path_to_utf8(outcome->path);
}

int run_carve(Arguments& args) {
  const std::string evidence = args.positional("EVIDENCE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  const std::optional<std::string> cancel_at = args.option("cancel-at");
  const bool resume = args.flag("resume");
  args.finish();

  Session session;
  session.open(evidence);
  app::App& app = session.app();
  carving::CarvePanelInputs inputs{app.evidence_bytes,
                                   app.evidence_sha256,
                                   app.evidence_path,
                                   app.note_list,
                                   *app.item_names,
                                   *app.item_kinds,
                                   app.file_header ? std::optional<nsf::Ods>(app.file_header->ods) : std::nullopt,
                                   &session.dialogs()};
  carving::look_up_checkpoint(app.carve, inputs);
  std::optional<carving::CarveJob> job = carving::prepare_carve_job(app.carve, inputs, resume);
  if (!job) {
    throw Failure(app.carve.status ? app.carve.status->message : std::string("no evidence bytes"));
  }
  if (cancel_at) {
    const std::uint64_t at = parse_count(*cancel_at, "--cancel-at");
    if (at <= (job->resume ? job->resume->next_offset : 0)) job->cancel->store(true);
    // As a Cancel pressed while the block that reaches `at` is searched: seen at the next boundary.
    job->on_block_start = [at, flag = job->cancel](std::uint64_t offset) {
      if (offset >= at) flag->store(true);
    };
  }
  const auto started = std::chrono::steady_clock::now();
  carving::run_carve_worker(std::move(*job));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The window's intake takes the result and records the run in the custody log.
  take_worker_results_while(app, [&app] { return app.carve.job.has_value(); });
  if (app.carve.status && !app.carve.status->written) throw Failure(app.carve.status->message);
  if (!app.carve.stats) throw Failure("the carve run sent no result");
  const carving::CarveRunStats stats = *app.carve.stats;

  const carving::CarveExportInputs exports{app.carve.rows,
                                           stats,
                                           app.evidence_sha256,
                                           shared::path_to_utf8(*app.evidence_path),
                                           app.evidence(),
                                           true,
                                           *app.item_names,
                                           *app.item_kinds,
                                           app.evidence_path,
                                           carving::candidate_table_offset(inputs.ods)};
  const auto now = std::chrono::system_clock::now();
  session.dialogs().answer(out / "carved.csv");
  outcome_text(carving::export_candidates_csv(exports, session.dialogs(), now), "CSV export");
  session.dialogs().answer(out / "carved.jsonl");
  outcome_text(carving::export_candidates_jsonl(exports, session.dialogs(), now), "JSON Lines export");
  if (!app.carve.rows.empty()) {
    session.dialogs().answer(out / "candidates");
    outcome_text(carving::export_candidate_records(exports, session.dialogs(), now), "records export");
  }

  Summary summary;
  summary.add("signature_positions", stats.signature_positions)
      .add("validated", stats.already_enumerated + stats.candidates)
      .add("already_enumerated", stats.already_enumerated)
      .add("candidates", stats.candidates)
      .add("rows", static_cast<std::uint64_t>(app.carve.rows.size()))
      .add("sittings", static_cast<std::uint64_t>(stats.sittings))
      .add("resumed_from_offset", stats.resumed_from_offset)
      .add("run_truncated", stats.run_truncated)
      .add("hit_result_cap", stats.hit_result_cap)
      .add("bytes_scanned", stats.bytes_scanned)
      .add_ms("ms", ms);
  summary.print();
  return 0;
}

}  // namespace
}  // namespace evidence_run

static const evidence_run::Registration kCarve{"carve", "EVIDENCE OUTDIR [--cancel-at OFFSET] [--resume]",
                                               evidence_run::run_carve};
