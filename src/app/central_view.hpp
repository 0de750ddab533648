#pragma once
// The central panel: which single view occupies it in a frame, and drawing that view.

#include <cstddef>
#include <string>
#include <variant>

#include "app/app.hpp"
#include "notes/note_detail.hpp"
#include "ui/palette.hpp"

namespace app {

// In order of precedence: the first whose condition holds is shown.
enum class CentralView {
  CrossSearch,
  OpenScreen,
  Records,
  Carve,
  Yara,
  Container,
  CustodyLog,
  Attachments,
  Report,
  CommMap,
  Timeline,
  Search,
  Note,
  FileIdentification,
};

CentralView choose_central_view(const App& app);

// What the central view asks the update to do after it.
struct CentralAction {
  bool open_file = false;  // the open screen's open button
};

// The selected note as the detail view shows it: built once per selection of a note of the loaded
// evidence, or the failure to open the database over the evidence bytes. None when no note of the
// note list is selected or no evidence is loaded.
const std::variant<notes::NoteDetail, std::string>* selected_note_view(App& app);

CentralAction draw_central_view(App& app, const ui::Palette& palette);

}  // namespace app
