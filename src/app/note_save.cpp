#include "app/note_save.hpp"

#include <fmt/format.h>

#include "app/open_evidence.hpp"
#include "base/ascii.hpp"
#include "custody/tool_identity.hpp"
#include "exports/eml.hpp"
#include "exports/msg.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/debug.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"

namespace app {

platform::DialogRequest set_save_note_title(platform::DialogRequest dialog) {
  dialog.title = "Save note (extension picks the format)";
  return dialog;
}

bool is_msg_extension(const std::filesystem::path& path) {
  return base::ascii_lower(path.extension().string()) == ".msg";
}

NoteExportOutcome save_note(const App& app, const nsf::NoteHeader& note, const std::filesystem::path& path,
                            const exports::StreamFault& fault) {
  std::error_code ec;
  if (app.evidence_path && std::filesystem::equivalent(path, *app.evidence_path, ec)) {
    return ExportFailed{"the chosen file is the evidence file; nothing was written"};
  }
  nsf::NsfResult<nsf::Database> db = nsf::open_database(app.evidence());
  if (!db) return ExportFailed{"reopen NSF: " + nsf::debug_text(db.error())};
  const std::optional<nsf::NoteBody> body = nsf::read_note_body(*db, note);
  const exports::ItemNaming naming{*app.item_names, *app.item_kinds};
  std::vector<std::string> incomplete;
  std::string_view label = "EML";
  if (is_msg_extension(path)) {
    label = "MSG";
    auto written = exports::write_msg_file(path, *db, note, naming, body, exports::format_message_id(note), fault);
    if (!written.ok()) return ExportFailed{written.error()};
    incomplete = std::move(written).value();
  } else {
    const exports::SourceFacts facts{std::string(custody::kToolVersion),
                                     app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : "",
                                     app.evidence_sha256};
    const std::string message = exports::build_eml_message(*db, note, naming, body, facts);
    if (auto written = shared::replace_file_atomically(path, message); !written.ok()) {
      return ExportFailed{written.error().message};
    }
  }
  // An attachment that could not be read leaves the saved message incomplete: the warning says so.
  for (std::string& text : exports::unread_attachment_texts(body)) incomplete.push_back(std::move(text));
  return NoteExportWritten{path, std::string(label), std::move(incomplete)};
}

void save_note_to_chosen_file(App& app, const nsf::NoteHeader& note, CentralAction& action) {
  if (app.dialogs == nullptr || !check_evidence_unchanged(app)) return;
  const platform::DialogRequest dialog = set_save_note_title(
      {"", {{"RFC 5322 message", {"eml"}}, {"Outlook message", {"msg"}}}, fmt::format("note-{:08X}.eml", note.note_id)});
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file(dialog);
  if (!chosen) {
    action.note_export = ExportFailed{"save dialog: " + chosen.error()};
    return;
  }
  if (*chosen) action.note_export = save_note(app, note, **chosen);
}

}  // namespace app
