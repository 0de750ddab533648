#pragma once
// What the entries of the tool rail do. The rail sets one flag per activated entry; after the rail
// is drawn the frame carries the flags out in this order, each behind its guard.

#include <array>
#include <cstddef>

#include "app/app.hpp"

namespace app {

enum class RailAction : std::size_t {
  OpenFile,
  FindInNsf,
  Export,
  Attachments,
  CommMap,
  Timeline,
  Report,
  CustodyLog,
  Container,
  Yara,
  CrossSearch,
  Carve,
  Records,
  Support,
};
inline constexpr std::size_t kRailActionCount = 14;

// One frame's activated entries, indexed by RailAction.
class RailActions {
 public:
  void set(RailAction action) { flags_[static_cast<std::size_t>(action)] = true; }
  bool test(RailAction action) const { return flags_[static_cast<std::size_t>(action)]; }

 private:
  std::array<bool, kRailActionCount> flags_{};
};

// Carries out each set flag in order. A guard that fails puts its text in the warning notice and
// changes nothing else.
void handle_rail_actions(App& app, const RailActions& actions);

// The document export of the loaded evidence, run at once: its own save dialog, custody entries,
// export status and the files it wrote added to the session's artifacts. Returns the run's figures.
exports::ExportFigures export_documents(App& app);

// What the export reads of the state: the loaded evidence, the note list and its current view, the
// item names and the side panel's export choices. The spans point into `app`.
exports::ExportRequest make_export_request(App& app);

// The open-file dialog for evidence; a chosen file is opened at once, a cancel changes nothing.
void choose_and_open_evidence(App& app);

}  // namespace app
