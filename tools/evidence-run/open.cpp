// evidence-run open DATABASE: the window's open of one database, with what it found, the time it
// took and the process's anonymous memory afterwards.

#include <chrono>

#include "subcommand.hpp"
#include "support/process_memory.hpp"

namespace {

int run_open(evidence_run::Arguments& args) {
  const std::string database = args.positional("DATABASE");
  args.finish();
  evidence_run::Session session;
  const auto started = std::chrono::steady_clock::now();
  session.open(database);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const app::App& app = session.app();
  evidence_run::Summary()
      .add("file", database)
      .add("notes", app.enumeration->notes_resolved)
      .add("withheld", app.enumeration->unresolved_entries)
      .add("documents", app.document_count)
      .add("sha256", app.evidence_sha256)
      .add("changed", app.evidence_bytes->changed_while_open())
      .add_ms("ms", ms)
      .add("rss_anon_kib", test_support::resident_anonymous_kib())
      .print();
  return 0;
}

}  // namespace

static const evidence_run::Registration kOpen{"open", "DATABASE", run_open};
