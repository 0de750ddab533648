#include "platform/file_dialogs.hpp"

#include <cctype>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// Separates the paths of a multiple selection; a unit separator cannot be typed into a file name.
constexpr std::string_view kSeparator = "\x1f";

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "Notes databases | *.nsf *.NSF ..." : GTK matches patterns case-sensitively, so each extension
// is given in lower and upper case.
std::string filter_argument(const FileFilter& filter) {
  std::string patterns;
  for (const std::string& ext : filter.extensions) {
    if (!patterns.empty()) patterns += ' ';
    if (ext == "*") {
      patterns += '*';
      continue;
    }
    patterns += "*." + ext;
    if (const std::string upper = upper_ascii(ext); upper != ext) patterns += " *." + upper;
  }
  return "--file-filter=" + filter.name + " | " + patterns;
}

class ZenityFileDialogs final : public FileDialogs {
 public:
  explicit ZenityFileDialogs(std::filesystem::path program) : program_(std::move(program)) {}

  base::Result<std::optional<std::filesystem::path>> open_file(const DialogRequest& request) override {
    return single(DialogKind::OpenFile, request);
  }
  base::Result<std::vector<std::filesystem::path>> open_files(const DialogRequest& request) override {
    return run(DialogKind::OpenFiles, request);
  }
  base::Result<std::optional<std::filesystem::path>> save_file(const DialogRequest& request) override {
    return single(DialogKind::SaveFile, request);
  }
  base::Result<std::optional<std::filesystem::path>> choose_folder(const DialogRequest& request) override {
    return single(DialogKind::ChooseFolder, request);
  }

 private:
  base::Result<std::vector<std::filesystem::path>> run(DialogKind kind, const DialogRequest& request) {
    ProcessRequest process;
    process.program = program_;
    process.arguments = zenity_arguments(kind, request);
    base::Result<ProcessOutput> output = run_process(process);
    if (!output.ok()) return base::fail("file dialog: " + output.error());
    return parse_zenity_output(*output);
  }

  base::Result<std::optional<std::filesystem::path>> single(DialogKind kind, const DialogRequest& request) {
    base::Result<std::vector<std::filesystem::path>> paths = run(kind, request);
    if (!paths.ok()) return base::fail(paths.error());
    if (paths->empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(paths->front());
  }

  std::filesystem::path program_;
};

}  // namespace

std::vector<std::string> zenity_arguments(DialogKind kind, const DialogRequest& request) {
  std::vector<std::string> args = {"--file-selection", "--title=" + request.title};
  switch (kind) {
    case DialogKind::OpenFile:
      break;
    case DialogKind::OpenFiles:
      args.emplace_back("--multiple");
      args.emplace_back("--separator=" + std::string(kSeparator));
      break;
    case DialogKind::SaveFile:
      args.emplace_back("--save");
      args.emplace_back("--confirm-overwrite");
      if (!request.file_name.empty()) args.emplace_back("--filename=" + request.file_name);
      break;
    case DialogKind::ChooseFolder:
      args.emplace_back("--directory");
      break;
  }
  for (const FileFilter& filter : request.filters) args.push_back(filter_argument(filter));
  return args;
}

base::Result<std::vector<std::filesystem::path>> parse_zenity_output(const ProcessOutput& output) {
  if (output.exit_code == 1 && !output.signal && !output.timed_out) return std::vector<std::filesystem::path>();
  if (output.exit_code != 0) {
    std::string why = output.signal ? "ended by signal " + std::to_string(*output.signal)
                                    : "exit status " + std::to_string(output.exit_code);
    if (!output.standard_error.empty()) why += ": " + output.standard_error;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return base::fail("file dialog failed (" + why + ")");
  }
  std::string_view text = output.standard_output;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::filesystem::path> paths;
  while (!text.empty()) {
    const std::size_t cut = text.find(kSeparator);
    const std::string_view piece = text.substr(0, cut);
    if (!piece.empty()) paths.emplace_back(std::string(piece));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kSeparator.size());
  }
  return paths;
}

std::unique_ptr<FileDialogs> make_zenity_file_dialogs(std::filesystem::path program) {
  return std::make_unique<ZenityFileDialogs>(std::move(program));
}

}  // namespace platform
