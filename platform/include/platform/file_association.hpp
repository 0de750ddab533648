#pragma once
// The desktop's file associations: which MIME type a file name has (shared-mime-info's glob data),
// which application is the default for a type (the user's mimeapps.list, then xdg-mime), that
// application's desktop entry and the program its Exec line runs. Also finding a program on PATH.
// Nothing is ever run but xdg-mime itself, by absolute path with an argument vector.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The XDG base folders: data home first, then the data dirs; the config home.
struct XdgFolders {
  std::vector<std::filesystem::path> data_dirs;  // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS
  std::filesystem::path config_home;             // $XDG_CONFIG_HOME or ~/.config
};
XdgFolders xdg_folders_from_environment();

// The best match for `file_name` in one globs2 text ("weight:type:glob[:flags]" lines): the
// highest weight, then the longest glob. Globs match without letter case unless flagged "cs".
struct GlobMatch {
  std::string mime_type;
  int weight = 0;
  std::size_t glob_length = 0;
};
std::optional<GlobMatch> match_mime_globs(std::string_view globs2_text, std::string_view file_name);

// The MIME type of a file name from every mime/globs2 of the data folders (earlier folders win ties).
std::optional<std::string> mime_type_for_file_name(std::string_view file_name, const XdgFolders& folders);

// The first desktop entry id of `mime_type` in the [Default Applications] group of a mimeapps.list.
std::optional<std::string> default_application_in_mimeapps(std::string_view text, std::string_view mime_type);

// The user's own choice: $XDG_CONFIG_HOME/mimeapps.list.
std::optional<std::string> user_default_application(std::string_view mime_type, const XdgFolders& folders);

// `xdg-mime query default TYPE` through the xdg-mime found on PATH; none when it is not there,
// fails or prints nothing.
std::optional<std::string> query_xdg_mime_default(std::string_view mime_type);

// The desktop entry file of an id: applications/ID in each data folder (data home first); an id
// with "-" is also looked up with its dashes as folder separators.
std::optional<std::filesystem::path> find_desktop_entry(std::string_view id, const XdgFolders& folders);

// The Exec value of the [Desktop Entry] group, with the string escapes (\s \n \t \r \\) undone.
std::optional<std::string> desktop_entry_exec(std::string_view text);

// An Exec value split into arguments under the desktop entry quoting rules (double quotes, with
// \" \` \$ \\ escaped inside them), field codes (%f %U ...) dropped and %% made %.
std::vector<std::string> split_exec_arguments(std::string_view exec);

}  // namespace platform
