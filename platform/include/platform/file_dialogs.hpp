#pragma once
// Native file dialogs: open one file, open several, save, choose a folder. The program reaches
// them through FileDialogs so that tests can script the examiner's answers. On Linux the dialogs
// are zenity's, started with an argument vector from its absolute path.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

struct DialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string file_name;  // the name a save dialog proposes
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

// The zenity arguments for a dialog (without the program name).
std::vector<std::string> zenity_arguments(DialogKind kind, const DialogRequest& request);

// The paths a finished zenity run reports: its exit status 0 with the chosen paths, 1 for a
// cancelled dialog (no path), anything else an error.
base::Result<std::vector<std::filesystem::path>> parse_zenity_output(const ProcessOutput& output);

std::unique_ptr<FileDialogs> make_zenity_file_dialogs(std::filesystem::path program = "/usr/bin/zenity");

}  // namespace platform
