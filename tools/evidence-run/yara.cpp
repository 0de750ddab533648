// yara DATABASE RULES OUTDIR: SCAN ALL with the rules, after the attachment inventory; writes the
// results as yara.tsv and the YARA_SCAN detail as yara-custody.txt.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/central_view.hpp"
#include "app/yara_section.hpp"
#include "attachment_inventory.hpp"
#include "shared/file_io.hpp"

namespace evidence_run {
namespace {

// A field of the TSV: TABs and line breaks become blanks.
std::string field(std::string text) {
  // Each character is replaced one for one, so the length stays the same: "a\r\nb" becomes "a",
  // two blanks and "b".
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

int run_yara(Arguments& args) {
  const std::string database = args.positional("DATABASE");
  const std::string rules = args.positional("RULES");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  args.finish();
  Session session;
  session.open(database);
  app::App& app = session.app();
  // The load leaves its result in app.yara: a ruleset, or none and possibly an error text. It is
  // tested before the inventory, so unusable rules end the run without that work.
  attachments::apply_yara_load(app.yara, rules);
  if (!app.yara.ruleset) throw Failure(app.yara.load_error.value_or("no rules loaded"));
  take_attachment_inventory(app);

  const auto start = std::chrono::steady_clock::now();
  // The scan returns its custody detail, or nothing if it did not run. The outcome is dereferenced
  // further down, which is only valid once this detail has been found present.
  const std::optional<std::string> detail = app::run_yara_scan(app, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!detail) throw Failure("the scan did not run");
  app::CentralAction action;
  // The detail is copied, not moved, because it is written to yara-custody.txt as well.
  action.yara_scan = *detail;
  app::carry_out_central_actions(app, std::move(action));

  const attachments::YaraScanOutcome& outcome = *app.yara.outcome;
  std::string tsv = "position\tsource\trrv\tnote_index\tlabel\tscanned\trules\n";
  // The source of a target follows from its position alone: attachments first, then plausible
  // records, then candidates. With 3 attachments and 2 records, positions 0 to 2 are attachments,
  // 3 and 4 are records, and 5 onwards are candidates. A change to the order of the scan's targets
  // would mislabel rows here.
  const std::size_t attachment_count = app.attachments.rows.size();
  const std::size_t record_count = app.plausible_records->size();
  for (std::size_t i = 0; i < outcome.results.size(); ++i) {
    const attachments::YaraScanTarget& target = outcome.results[i];
    const char* source = i < attachment_count ? "attachment" : i < attachment_count + record_count ? "record" : "candidate";
    std::string matched;
    // No match list means the target was not scanned ("no"); an empty list means it was scanned
    // without a hit ("yes" with a blank rules column). Several rules are joined by commas, as in
    // "A,B".
    if (target.matches) {
      for (const attachments::YaraMatch& match : *target.matches) matched += (matched.empty() ? "" : ",") + match.rule;
    }
    // The RRV is padded to eight hex digits, so 0x1A2 prints as 0x000001A2. A target without a
    // note index leaves that column blank, which keeps it apart from index 0.
    tsv += fmt::format("{}\t{}\t0x{:08X}\t{}\t{}\t{}\t{}\n", i, source, target.rrv,
                       target.note_index ? std::to_string(*target.note_index) : "", field(target.label),
                       target.matches ? "yes" : "no", field(matched));
  }
  // The files are written in this order and the first failure throws, so yara.tsv may already be
  // in place when yara-custody.txt fails.
  for (const auto& [name, text] : {std::pair{"yara.tsv", tsv}, std::pair{"yara-custody.txt", *detail + "\n"}}) {
    if (auto written = shared::replace_file_atomically(out / name, text); !written) {
      throw Failure(std::string("write ") + name + ": " + written.error().message);
    }
  }
  const attachments::YaraRuleSet& set = *app.yara.ruleset;
  Summary()
      .add("file", database)
      .add("rules", set.rule_count)
      .add("rule_files", set.file_count)
      .add("ruleset_sha256", set.sha256)
      .add("targets", static_cast<std::uint64_t>(outcome.results.size()))
      .add("scanned", outcome.scanned)
      .add("unscannable", outcome.unscannable)
      .add("with_hits", outcome.with_hits)
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kYara{"yara", "DATABASE RULES OUTDIR", run_yara};

}  // namespace evidence_run
