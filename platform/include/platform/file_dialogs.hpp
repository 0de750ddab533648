#pragma once
// Native file dialogs: open one file, open several, save, choose a folder. The program reaches
// them through FileDialogs so that tests can script the examiner's answers. On Linux each dialog is
// GTK's own file chooser, shown by the small program tarnwick-file-dialog (built beside the main
// program) in a process of its own, started with an argument vector from its absolute path: GTK's
// main loop never runs inside the window's process. The program reports the chosen paths and the
// filter the examiner chose, so that a save dialog can give a name typed without an extension the
// extension of that filter, as native save dialogs do.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct DialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string file_name;  // the name a save dialog proposes
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// Each dialog gives the chosen path(s), nothing when the examiner cancels, or an error when the
// dialog could not be shown.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual base::Result<std::optional<std::filesystem::path>> open_file(const DialogRequest& request) = 0;
  virtual base::Result<std::vector<std::filesystem::path>> open_files(const DialogRequest& request) = 0;
  virtual base::Result<std::optional<std::filesystem::path>> save_file(const DialogRequest& request) = 0;
  virtual base::Result<std::optional<std::filesystem::path>> choose_folder(const DialogRequest& request) = 0;
};

enum class DialogKind { OpenFile, OpenFiles, SaveFile, ChooseFolder };

// What a dialog run answered: the chosen paths (none when cancelled) and the position of the filter
// that was chosen when it was accepted (none when the request had no filter).
struct DialogAnswer {
  std::vector<std::filesystem::path> paths;
  std::optional<std::size_t> filter;
  friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

// The dialog program's arguments for a dialog (without the program name), and the dialog read back
// from them by the dialog program.
std::vector<std::string> file_dialog_arguments(DialogKind kind, const DialogRequest& request);
struct DialogCall {
  DialogKind kind = DialogKind::OpenFile;
  DialogRequest request;
};
base::Result<DialogCall> parse_file_dialog_arguments(const std::vector<std::string>& arguments);

// What the dialog program prints for an accepted dialog: the filter position (empty without one)
// and each path, every field ended by a NUL byte (a path may hold any other byte).
std::string file_dialog_output(const DialogAnswer& answer);

// The answer of a finished dialog program run: its exit status 0 with the filter and the paths it
// printed, 1 for a cancelled dialog (no path), anything else an error.
base::Result<DialogAnswer> parse_file_dialog_output(const ProcessOutput& output);

// The path a save dialog yields: the chosen path, with ".<first extension of the chosen filter>"
// appended when its file name has no extension and that filter names one ("*" names none). A typed
// extension is always kept.
std::filesystem::path with_filter_extension(const std::filesystem::path& chosen, const DialogRequest& request,
                                            std::optional<std::size_t> filter);

// The name a save dialog shows once the examiner picks another filter, as desktop save dialogs do:
// while the name still ends in the extension the dialog suggested (`suggested_extension`, without
// the dot), that extension gives way to the filter's first one. A name with any other extension, or
// none, and a filter that names no extension ("*") leave the name as it is.
std::string name_for_filter(std::string_view name, std::string_view suggested_extension, const FileFilter& filter);

// The dialog program beside the running program.
std::filesystem::path file_dialog_program();

std::unique_ptr<FileDialogs> make_file_dialogs(std::filesystem::path program = file_dialog_program());

}  // namespace platform
