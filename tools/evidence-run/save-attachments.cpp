// save-attachments DATABASE OUTDIR [--filter TEXT] [--mismatches-only]: SAVE ALL LISTED into OUTDIR
// with the list the panel would show for that filter.

#include <chrono>

#include "app/central_view.hpp"
#include "attachment_inventory.hpp"
#include "shared/text.hpp"

namespace evidence_run {
namespace {

// Takes the inventory of the opened database, narrows it to the rows the filter lists, saves those
// through the scripted folder dialog and passes the saved paths to custody. The panel's state
// carries the work between these steps: the inventory fills its rows, the listing picks among
// them, and the save leaves its status and pending paths there. The summary row is printed last,
// so a failed save throws before any output.
int run_save_attachments(Arguments& args) {
  const std::string database = args.positional("DATABASE");
  const std::filesystem::path out = make_output_folder(args.positional("OUTDIR"));
  const std::string filter = args.option("filter").value_or("");
  const bool mismatches_only = args.flag("mismatches-only");
  args.finish();
  Session session;
  session.open(database);
  app::App& app = session.app();
  take_attachment_inventory(app);
  attachments::AttachmentsState& state = app.attachments;
  state.filter_text = filter;
  state.mismatches_only = mismatches_only;
  // The listed entries are indexes into the inventory rows, so the rows must stay unchanged until
  // the tally below. The listing gets the normalised filter, while the panel's own text stays as
  // typed.
  state.listed = attachments::list_attachment_rows(state.rows, mismatches_only, attachments::normalise_filter(filter));

  // The answer has to be queued before the save asks for a folder.
  session.dialogs().answer(out);
  const auto start = std::chrono::steady_clock::now();
  const attachments::AttachmentsInput input{app.evidence_bytes, app.note_list, app.evidence_path, {}};
  attachments::save_listed_attachments(state, input, session.dialogs());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!state.save_status || state.save_status->is_error) {
    throw Failure(state.save_status ? state.save_status->text : "nothing was saved");
  }
  // Both tallies come from the listed rows: three listed rows with one name-only give saved 2 and
  // name_only 1, and that row adds no bytes.
  std::uint64_t saved = 0, name_only = 0, bytes_written = 0;
  for (std::size_t index : state.listed) {
    if (attachments::is_name_only(state.rows[index])) {
      ++name_only;
    } else {
      ++saved;
      bytes_written += state.rows[index].size;
    }
  }
  const std::filesystem::path manifest = out / attachments::kManifestName;
  // The saved paths go to custody as the window records them.
  app::CentralAction action;
  // Moving the paths leaves the pending entries spent, so the list is cleared at once.
  for (attachments::PendingSave& save : state.pending_saves) action.saved_attachments.push_back(std::move(save.path));
  state.pending_saves.clear();
  app::carry_out_central_actions(app, std::move(action));
  Summary()
      .add("file", database)
      .add("listed", static_cast<std::uint64_t>(state.listed.size()))
      .add("saved", saved)
      .add("name_only", name_only)
      .add("bytes_written", bytes_written)
      .add("manifest", shared::path_to_utf8(manifest))
      .add_ms("ms", ms)
      .print();
  return 0;
}

}  // namespace

static const Registration kSaveAttachments{"save-attachments", "DATABASE OUTDIR [--filter TEXT] [--mismatches-only]",
                                           run_save_attachments};

}  // namespace evidence_run
