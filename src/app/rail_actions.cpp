/*
 * Carries out the actions asked for on the rail by changing the App: it opens evidence, runs an
 * export, takes a support snapshot or selects a tool. handle_rail_actions deals with opening
 * first, then walks a constant table that gives each remaining action its precondition, refusal
 * text and tool. An export gathers the App's current state into one request, runs it, and brings
 * notices, custody entries and written files back into the App. Failures end up as a warning
 * notice, not as a return value.
 */
#include "app/rail_actions.hpp"

#include <unordered_map>

#include "app/open_evidence.hpp"
#include "app/support_snapshot.hpp"
#include "shared/utc_time.hpp"

namespace app {
namespace {

enum class Guard { None, NotesListed, EvidenceLoaded, NotesOrRecordsListed };

// A rule without a tool, as for Export and Support, has its work done by name in
// handle_rail_actions, so a new action of that sort needs a branch there as well as a row here.
struct RailRule {
  RailAction action;
  Guard guard;
  const char* warning;         // put in the warning notice when the guard fails
  std::optional<Tool> selects;  // the tool chosen when the guard holds
};

// In the order the actions are carried out.
constexpr RailRule kRules[] = {
    {RailAction::FindInNsf, Guard::NotesListed, "Open an NSF before searching.", Tool::Search},
    {RailAction::Export, Guard::NotesListed, "Open an NSF with documents before exporting.", std::nullopt},
    {RailAction::Attachments, Guard::NotesListed, "Open an NSF before listing attachments.", Tool::Attachments},
    {RailAction::CommMap, Guard::NotesListed, "Open an NSF before mapping correspondents.", Tool::CommMap},
    {RailAction::Timeline, Guard::NotesListed, "Open an NSF before building a timeline.", Tool::Timeline},
    {RailAction::Report, Guard::NotesListed, "Open an NSF before generating a report.", Tool::Report},
    {RailAction::CustodyLog, Guard::None, "", Tool::CustodyLog},
    {RailAction::Container, Guard::None, "", Tool::Container},
    {RailAction::Yara, Guard::NotesListed, "Open an NSF before scanning.", Tool::Yara},
    {RailAction::CrossSearch, Guard::None, "", Tool::CrossSearch},
    {RailAction::Carve, Guard::EvidenceLoaded, "Open an NSF before carving.", Tool::Carve},
    {RailAction::Records, Guard::NotesOrRecordsListed, "Open an NSF first.", Tool::Records},
    {RailAction::Support, Guard::None, "", std::nullopt},
};

bool guard_holds(const App& app, Guard guard) {
  // The note list has one row per note of the open database.
  switch (guard) {
    case Guard::None:
      return true;
    case Guard::NotesListed:
      return !app.list.rows.empty();
    case Guard::EvidenceLoaded:
      return app.database_loaded();
    case Guard::NotesOrRecordsListed:
      // With 0 note rows but 3 plausible records this holds while NotesListed fails, so the
      // records stay reachable in a database that lists no notes.
      return !app.list.rows.empty() || !app.plausible_records->empty();
  }
  return false;
}

// The database's Notes folders with the UNIDs of their folder notes, none when it has no folder.
std::optional<std::vector<exports::NotesFolder>> notes_folders(const App& app) {
  if (app.folders.folders.empty()) return std::nullopt;
  std::unordered_map<std::uint32_t, std::string> unids;
  // Seeding the map with the folder ids first lets one pass over the notes fill in the UNIDs. A
  // folder whose note is not in the list keeps an empty UNID but is still returned, in the
  // original folder order.
  for (const DesignFolder& folder : app.folders.folders) unids.emplace(folder.note_id, std::string());
  for (const nsf::NoteHeader& note : *app.note_list) {
    if (const auto it = unids.find(note.note_id); it != unids.end()) it->second = nsf::format_unid(note);
  }
  std::vector<exports::NotesFolder> folders;
  for (const DesignFolder& folder : app.folders.folders) folders.push_back({folder.path, unids[folder.note_id]});
  return folders;
}

}  // namespace

exports::ExportRequest make_export_request(App& app) {
  // Must come before listed_rows is read below, or the request could carry rows from an earlier
  // state of the list.
  notes::refresh_listed_rows(app.list);
  exports::ExportRequest request;
  request.evidence = app.evidence();
  // A raw pointer without ownership: the App has to keep these bytes while the request is in use.
  request.evidence_file = app.evidence_bytes.get();
  request.evidence_path = app.evidence_path;
  request.notes = *app.note_list;
  request.view = app.list.listed_rows;
  request.unfiltered_rows = app.list.rows.size();
  request.naming = {*app.item_names, *app.item_kinds};
  request.export_whole_database = app.list.export_whole_database;
  request.export_notes_folders = app.list.reproduce_folders;
  request.notes_folders = notes_folders(app);
  request.folder_membership_recorded = app.folder_membership == FolderMembership::FolderRefs;
  return request;
}

// Without a dialog service nothing is exported and default figures come back, with no notice set.
exports::ExportFigures export_documents(App& app) {
  if (app.dialogs == nullptr) return {};
  const exports::ExportRequest request = make_export_request(app);
  exports::ExportEnvironment environment{
      *app.dialogs,
      [&app](std::string_view action, std::string_view target, std::string_view detail) {
        // The time is taken when each entry is appended, not when the export starts.
        custody::append_custody_entry(app.custody, shared::format_utc_now(), action, target, detail);
      },
      [] { return std::chrono::system_clock::now(); }};
  exports::ExportRun run = exports::export_documents(request, environment);
  // Notices are replaced only when the run supplies one, so an earlier message otherwise stays.
  if (run.warning) app.warning_notice = std::move(run.warning);
  if (run.status) app.export_status = std::move(run.status);
  for (const exports::ExportedFile& file : run.artifacts) {
    record_artifact(app.session_artifacts, file.path, file.kind, app.evidence_sha256);
  }
  return run.figures;
}

void choose_and_open_evidence(App& app) {
  const platform::DialogRequest request{
      "Open evidence file", {{"Notes databases", {"nsf", "ntf", "nsg", "box"}}, {"All files", {"*"}}}, ""};
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->open_file(request);
  if (!chosen.ok()) {
    app.warning_notice = "Could not show the open dialog: " + chosen.error();
    return;
  }
  // When no path was chosen, the current evidence and notices are left alone.
  if (*chosen) open_evidence_file(app, **chosen);
}

void handle_rail_actions(App& app, const RailActions& actions) {
  // Runs before the rules so that their guards judge the App as the open left it.
  if (actions.test(RailAction::OpenFile)) choose_and_open_evidence(app);
  for (const RailRule& rule : kRules) {
    if (!actions.test(rule.action)) continue;
    if (!guard_holds(app, rule.guard)) {
      // Later refusals overwrite earlier ones: if FindInNsf and Carve both fail, the carving text
      // remains. The loop goes on, so one refusal does not stop other actions.
      app.warning_notice = rule.warning;
      continue;
    }
    if (rule.action == RailAction::Export) export_documents(app);
    if (rule.action == RailAction::Support) take_support_snapshot(app);
    if (rule.selects) app.select_tool(*rule.selects);
  }
}

}  // namespace app
