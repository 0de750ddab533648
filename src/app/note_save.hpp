#pragma once
// Saving the selected note on its own as one RFC 5322 message or one Outlook message, where the
// examiner chooses. The save
// runs in the frame; its outcome goes to the central view's action for the update to record.

#include <filesystem>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "exports/msg.hpp"
#include "nsf/note.hpp"
#include "platform/file_dialogs.hpp"

namespace app {

// The save dialog titled for a single note.
platform::DialogRequest set_save_note_title(platform::DialogRequest dialog);

// Whether the path's extension is "msg" in any ASCII letter case.
bool is_msg_extension(const std::filesystem::path& path);

// Writes the note to `path` (replaced as a whole, never left half-written): MSG for a ".msg" name,
// else EML. The evidence file is refused as a target. `fault` makes MSG streams fail in tests.
NoteExportOutcome save_note(const App& app, const nsf::NoteHeader& note, const std::filesystem::path& path,
                            const exports::StreamFault& fault = {});

// The save dialog, then the save; a cancelled dialog, or evidence that changed since it was opened,
// leaves the action empty.
void save_note_to_chosen_file(App& app, const nsf::NoteHeader& note, CentralAction& action);

}  // namespace app
