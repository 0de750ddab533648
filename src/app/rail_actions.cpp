#include "app/rail_actions.hpp"

#include "app/open_evidence.hpp"

namespace app {
namespace {

enum class Guard { None, NotesListed, EvidenceLoaded, NotesOrRecordsListed };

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
      return !app.list.rows.empty() || !app.plausible_records->empty();
  }
  return false;
}

}  // namespace

void choose_and_open_evidence(App& app) {
  const platform::DialogRequest request{
      "Open evidence file", {{"Notes databases", {"nsf", "ntf", "nsg", "box"}}, {"All files", {"*"}}}, ""};
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->open_file(request);
  if (!chosen.ok()) {
    app.warning_notice = "Could not show the open dialog: " + chosen.error();
    return;
  }
  if (*chosen) open_evidence_file(app, **chosen);
}

void handle_rail_actions(App& app, const RailActions& actions) {
  if (actions.test(RailAction::OpenFile)) choose_and_open_evidence(app);
  for (const RailRule& rule : kRules) {
    if (!actions.test(rule.action)) continue;
    if (!guard_holds(app, rule.guard)) {
      app.warning_notice = rule.warning;
      continue;
    }
    // EXPORT runs the document export and SUPPORT opens the support dialog; neither exists in this
    // build yet, so past their guards they do nothing.
    if (rule.selects) app.select_tool(*rule.selects);
  }
}

}  // namespace app
