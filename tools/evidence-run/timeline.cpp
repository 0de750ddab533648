// evidence-run timeline: one timeline walk over a database, taken in as the window takes it in (so
// its cache entry is written), binned and written as the CSV exhibit.

#include <chrono>
#include <fstream>

#include "correspondence/timeline.hpp"
#include "subcommand.hpp"

namespace evidence_run {
namespace {

// The match is exact and case-sensitive: "Created" is refused just like an unknown word. The empty
// option is replaced by "modified" in run_timeline, so this function has no default of its own.
correspondence::DateBasis parse_basis(const std::string& text) {
  if (text == "modified") return correspondence::DateBasis::Modified;
  if (text == "created") return correspondence::DateBasis::Created;
  if (text == "posted") return correspondence::DateBasis::Posted;
  throw Failure("--basis must be modified, created or posted");
}

// The words "hour" and "weekday" choose HourOfDay and DayOfWeek, which group times by their place
// in the day or week, while the other four choose calendar periods.
correspondence::BinSize parse_bin(const std::string& text) {
  using correspondence::BinSize;
  if (text == "day") return BinSize::Day;
  if (text == "week") return BinSize::Week;
  if (text == "month") return BinSize::Month;
  if (text == "year") return BinSize::Year;
  if (text == "hour") return BinSize::HourOfDay;
  if (text == "weekday") return BinSize::DayOfWeek;
  throw Failure("--bin must be day, week, month, year, hour or weekday");
}

correspondence::TimeBasis parse_clock(const std::string& text) {
  if (text == "originating") return correspondence::TimeBasis::Originating;
  if (text == "utc") return correspondence::TimeBasis::Utc;
  throw Failure("--clock must be originating or utc");
}

// Options are all converted before the session exists, so a misspelt value ends the run before the
// database is opened.
int run_timeline(Arguments& args) {
  const std::string database = args.positional("EVIDENCE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  const auto basis = parse_basis(args.option("basis").value_or("modified"));
  const bool docs_only = args.flag("docs-only");
  const auto bin = parse_bin(args.option("bin").value_or("month"));
  const auto clock = parse_clock(args.option("clock").value_or("originating"));
  args.finish();

  Session session;
  session.open(database);
  app::App& app = session.app();
  correspondence::TimelineState& state = app.timeline;
  // The choices must be in the state before start_timeline_walk, which is given no other copy of
  // them. The same basis, bin and clock go to the CSV writer later, so the exhibit is labelled
  // with what was walked.
  state.date_basis = basis;
  state.docs_only = docs_only;
  state.bin_size = bin;
  state.time_basis = clock;

  // The measured time covers starting the walk and waiting for its results. Opening the database
  // and writing the CSV are outside it.
  const auto started = std::chrono::steady_clock::now();
  correspondence::start_timeline_walk(state, {app.evidence_bytes, app.note_list, app.item_names, app.item_kinds});
  // Worker results are taken in for as long as the state holds a receiver; its disappearance marks
  // the end of the walk, failed or not.
  take_worker_results_while(app, [&] { return state.receiver.has_value(); });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // This must come before the histogram is dereferenced, because a walk that ended with an error
  // need not have left one.
  if (state.error) throw Failure(*state.error);

  const correspondence::TimelineHistogram& histogram = *state.histogram;
  std::ofstream csv(out / "timeline.csv", std::ios::binary);
  csv << correspondence::write_timeline_csv(histogram, basis, bin, state.undated, clock);
  // Flushing pushes the buffered bytes out while a failure can still be reported. A stream that
  // never opened is already in a failed state, so that case ends here as well.
  if (!csv.flush()) throw Failure("write " + (out / "timeline.csv").string());

  std::uint64_t outliers = 0;
  // Each bin marked above_2_sd adds one: with 12 bins of which 2 are marked, the summary shows
  // bins 12 and outliers 2.
  for (const auto& b : histogram.bins) outliers += b.above_2_sd ? 1 : 0;
  Summary()
      .add("basis", std::string(correspondence::date_basis_short_text(basis)))
      .add("docs_only", docs_only)
      .add("walked", state.notes_done)
      .add("dated", static_cast<std::uint64_t>(state.rows.size()))
      .add("undated", state.undated)
      .add("bins", static_cast<std::uint64_t>(histogram.bins.size()))
      .add("outliers", outliers)
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kTimeline{
    "timeline",
    "EVIDENCE OUTDIR [--basis modified|created|posted] [--docs-only] "
    "[--bin day|week|month|year|hour|weekday] [--clock originating|utc]",
    run_timeline};

}  // namespace evidence_run
