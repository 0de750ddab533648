// export FORMAT DATABASE OUTDIR [--folders]: the document export of the whole database, as the
// EXPORT rail entry runs it, with the save dialog answered by OUTDIR/{stem}.{FORMAT}. eml and msg
// write the folder OUTDIR/{stem} with the manifest beside it.

#include <chrono>
#include <iostream>

#include "app/rail_actions.hpp"
#include "exports/docs.hpp"
#include "subcommand.hpp"

namespace {

namespace fs = std::filesystem;

// Size of an export on disk: a single file gives its own size, a folder the sum of the regular
// files at any depth. Files of 300 and 700 bytes in two subfolders give 1000. A manifest lying
// beside the folder is not under this path and is not counted.
std::uint64_t bytes_written(const fs::path& output) {
  std::error_code ec;
  if (fs::is_regular_file(output, ec)) return fs::file_size(output, ec);
  std::uint64_t total = 0;
  // With the error code passed in, a folder that cannot be opened yields no entries and a total of
  // 0 instead of an exception.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(output, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

int run_export(evidence_run::Arguments& args) {
  const std::string format = args.positional("FORMAT");
  // Checked before anything is created or opened, because the word also becomes the file extension
  // further down.
  if (format != "jsonl" && format != "pst" && format != "eml" && format != "msg") {
    throw evidence_run::Failure("FORMAT must be jsonl, pst, eml or msg, not " + format);
  }
  const fs::path database = args.positional("DATABASE");
  const fs::path out = evidence_run::make_output_folder(args.positional("OUTDIR"));
  const bool folders = args.flag("folders");
  args.finish();

  evidence_run::Session session;
  session.open(database);
  app::App& app = session.app();
  // The export call receives only the app, so its scope and folder choice have to be set in the
  // app's list state first.
  app.list.export_whole_database = true;
  app.list.reproduce_folders = folders;
  // The base name comes from the opened evidence path, so it is known only after the open. A base
  // name of mail with format pst gives OUTDIR/mail.pst.
  const fs::path target = out / (exports::export_base_name(app.evidence_path) + "." + format);
  session.dialogs().answer(target);

  const auto started = std::chrono::steady_clock::now();
  const exports::ExportFigures figures = app::export_documents(app);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  // No status at all means the export never ran, and the app's warning, if there is one, says why.
  // A status that did not succeed carries its own text.
  if (!app.export_status) throw evidence_run::Failure(app.warning_notice.value_or("the export did not run"));
  if (!app.export_status->succeeded) throw evidence_run::Failure(app.export_status->text);

  // Skipped, failed and partial notes are only reported as columns; the exit code stays 0 as long
  // as the export as a whole succeeded.
  evidence_run::Summary()
      .add("format", format)
      .add("notes", figures.notes_in_scope)
      .add("written", figures.written)
      .add("skipped", figures.skipped)
      .add("failed", figures.failed)
      .add("partial", figures.partial)
      .add("bytes", bytes_written(figures.output))
      .add("manifest_entries", figures.manifest_entries)
      .add("output", figures.output.string())
      .add_ms("ms", elapsed.count())
      .print();
  return 0;
}

}  // namespace

static const evidence_run::Registration kExport{"export", "FORMAT DATABASE OUTDIR [--folders]", run_export};
