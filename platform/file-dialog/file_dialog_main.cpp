// tarnwick-file-dialog: shows one GTK file chooser for the desktop program and prints what the
// examiner chose. The desktop program starts it with an argument vector (file_dialog_arguments)
// and reads its answer (parse_file_dialog_output), so that GTK's main loop runs in this process
// and never beside the window's own loop. Exit status 0: accepted, the answer on standard output;
// 1: cancelled; 2: the arguments were wrong or no display could be opened.

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace {

namespace fs = std::filesystem;
using platform::DialogKind;

constexpr int kAccepted = 0, kCancelled = 1, kFailed = 2;

GtkFileChooserAction chooser_action(DialogKind kind) {
  switch (kind) {
    case DialogKind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::ChooseFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* accept_caption(DialogKind kind) {
  switch (kind) {
    case DialogKind::SaveFile: return "_Save";
    case DialogKind::ChooseFolder: return "_Select";
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: break;
  }
  return "_Open";
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = g_ascii_toupper(c);
  return text;
}

// GTK matches patterns case-sensitively, so each extension is given in lower and upper case.
void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  for (const platform::FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
        continue;
      }
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
      if (const std::string upper = upper_ascii(extension); upper != extension) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// The proposed name; an absolute one also opens its folder.
void propose_name(GtkFileChooser* chooser, const std::string& file_name) {
  const fs::path proposed(file_name);
  if (proposed.is_absolute() && proposed.has_filename()) {
    gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
  } else {
    gtk_file_chooser_set_current_name(chooser, file_name.c_str());
  }
}

std::optional<std::size_t> chosen_filter(GtkFileChooser* chooser) {
  GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  const gint position = current != nullptr ? g_slist_index(filters, current) : -1;
  g_slist_free(filters);
  if (position < 0) return std::nullopt;
  return static_cast<std::size_t>(position);
}

// The extension a save dialog suggested and still shows in its name: the proposed name's, then
// each one that picking a filter put in its place.
struct SuggestedExtension {
  const platform::DialogRequest* request = nullptr;
  std::string extension;
};

std::string extension_without_dot(const fs::path& name) {
  const std::string extension = name.extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

// Picking another filter gives a name that still ends in the suggested extension the filter's own.
void on_filter_picked(GObject* object, GParamSpec* /*property*/, gpointer data) {
  auto* suggested = static_cast<SuggestedExtension*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
  const std::optional<std::size_t> position = chosen_filter(chooser);
  if (!position || *position >= suggested->request->filters.size()) return;
  gchar* current = gtk_file_chooser_get_current_name(chooser);
  if (current == nullptr) return;
  const std::string name(current);
  g_free(current);
  const std::string renamed =
      platform::name_for_filter(name, suggested->extension, suggested->request->filters[*position]);
  if (renamed == name) return;
  suggested->extension = extension_without_dot(renamed);
  gtk_file_chooser_set_current_name(chooser, renamed.c_str());
}

std::vector<fs::path> chosen_paths(GtkFileChooser* chooser) {
  std::vector<fs::path> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* name = names; name != nullptr; name = name->next) {
    paths.emplace_back(static_cast<const char*>(name->data));
    g_free(name->data);
  }
  g_slist_free(names);
  return paths;
}

// Asks before a save replaces an existing file. The question names the path the caller will write,
// which may carry the filter's extension the examiner did not type, so GTK's own question (about
// the typed name only) is not used.
bool confirm_replace(GtkWindow* parent, const fs::path& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  GtkWidget* question = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                               "A file named \u201C%s\u201D already exists. Do you want to replace it?",
                                               name);
  g_free(name);
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  const gint response = gtk_dialog_run(GTK_DIALOG(question));
  gtk_widget_destroy(question);
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace

int main(int argc, char** argv) {
  const base::Result<platform::DialogCall> call =
      platform::parse_file_dialog_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!call.ok()) {
    std::fprintf(stderr, "tarnwick-file-dialog: %s\n", call.error().c_str());
    return kFailed;
  }
  // GTK is given no argument: none of ours is one of its options.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("tarnwick-file-dialog: cannot open the display\n", stderr);
    return kFailed;
  }
  const DialogKind kind = call->kind;
  const platform::DialogRequest& request = call->request;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, chooser_action(kind), "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept_caption(kind), GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, kind == DialogKind::OpenFiles);
  add_filters(chooser, request.filters);
  SuggestedExtension suggested{&request, extension_without_dot(fs::path(request.file_name).filename())};
  if (kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    if (!request.file_name.empty()) propose_name(chooser, request.file_name);
    g_signal_connect(chooser, "notify::filter", G_CALLBACK(on_filter_picked), &suggested);
  }

  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    platform::DialogAnswer answer{chosen_paths(chooser), chosen_filter(chooser)};
    if (answer.paths.empty()) continue;
    if (kind == DialogKind::SaveFile) {
      const fs::path target = platform::with_filter_extension(answer.paths.front(), request, answer.filter);
      std::error_code ec;
      if (fs::exists(target, ec) && !confirm_replace(GTK_WINDOW(dialog), target)) continue;
    }
    const std::string output = platform::file_dialog_output(answer);
    gtk_widget_destroy(dialog);
    const bool written = std::fwrite(output.data(), 1, output.size(), stdout) == output.size();
    return std::fflush(stdout) == 0 && written ? kAccepted : kFailed;
  }
  gtk_widget_destroy(dialog);
  return kCancelled;
}
