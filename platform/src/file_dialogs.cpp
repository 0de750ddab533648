#include "platform/file_dialogs.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "platform/program_lookup.hpp"

namespace platform {
namespace {

constexpr std::string_view kTitle = "--title=";
constexpr std::string_view kName = "--name=";
constexpr std::string_view kFilter = "--filter=";
constexpr std::string_view kExtension = "--extension=";

struct KindArgument {
  DialogKind kind;
  std::string_view argument;
};
constexpr KindArgument kKinds[] = {{DialogKind::OpenFile, "--open"},
                                   {DialogKind::OpenFiles, "--open-multiple"},
                                   {DialogKind::SaveFile, "--save"},
                                   {DialogKind::ChooseFolder, "--folder"}};

std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return text.substr(prefix.size());
}

class ProgramFileDialogs final : public FileDialogs {
 public:
  explicit ProgramFileDialogs(std::filesystem::path program) : program_(std::move(program)) {}

  base::Result<std::optional<std::filesystem::path>> open_file(const DialogRequest& request) override {
    return single(DialogKind::OpenFile, request);
  }
  base::Result<std::vector<std::filesystem::path>> open_files(const DialogRequest& request) override {
    base::Result<DialogAnswer> answer = run(DialogKind::OpenFiles, request);
    if (!answer.ok()) return base::fail(answer.error());
    return std::move(answer->paths);
  }
  base::Result<std::optional<std::filesystem::path>> save_file(const DialogRequest& request) override {
    return single(DialogKind::SaveFile, request);
  }
  base::Result<std::optional<std::filesystem::path>> choose_folder(const DialogRequest& request) override {
    return single(DialogKind::ChooseFolder, request);
  }

 private:
  base::Result<DialogAnswer> run(DialogKind kind, const DialogRequest& request) {
    ProcessRequest process;
    process.program = program_;
    process.arguments = file_dialog_arguments(kind, request);
    base::Result<ProcessOutput> output = run_process(process);
    if (!output.ok()) return base::fail("file dialog: " + output.error());
    return parse_file_dialog_output(*output);
  }

  base::Result<std::optional<std::filesystem::path>> single(DialogKind kind, const DialogRequest& request) {
    base::Result<DialogAnswer> answer = run(kind, request);
    if (!answer.ok()) return base::fail(answer.error());
    if (answer->paths.empty()) return std::optional<std::filesystem::path>();
    if (kind == DialogKind::SaveFile) {
      return std::optional<std::filesystem::path>(with_filter_extension(answer->paths.front(), request, answer->filter));
    }
    return std::optional<std::filesystem::path>(answer->paths.front());
  }

  std::filesystem::path program_;
};

}  // namespace

std::vector<std::string> file_dialog_arguments(DialogKind kind, const DialogRequest& request) {
  std::vector<std::string> args = {std::string(kTitle) + request.title};
  for (const KindArgument& k : kKinds) {
    if (k.kind == kind) args.emplace_back(k.argument);
  }
  if (kind == DialogKind::SaveFile && !request.file_name.empty()) args.push_back(std::string(kName) + request.file_name);
  for (const FileFilter& filter : request.filters) {
    args.push_back(std::string(kFilter) + filter.name);
    for (const std::string& extension : filter.extensions) args.push_back(std::string(kExtension) + extension);
  }
  return args;
}

base::Result<DialogCall> parse_file_dialog_arguments(const std::vector<std::string>& arguments) {
  DialogCall call;
  bool kind_given = false;
  for (const std::string& argument : arguments) {
    if (const auto title = after_prefix(argument, kTitle)) {
      call.request.title = std::string(*title);
    } else if (const auto name = after_prefix(argument, kName)) {
      call.request.file_name = std::string(*name);
    } else if (const auto filter = after_prefix(argument, kFilter)) {
      call.request.filters.push_back({std::string(*filter), {}});
    } else if (const auto extension = after_prefix(argument, kExtension)) {
      if (call.request.filters.empty()) return base::fail("an extension before any filter: " + argument);
      call.request.filters.back().extensions.emplace_back(*extension);
    } else {
      bool known = false;
      for (const KindArgument& k : kKinds) {
        if (argument != k.argument) continue;
        if (kind_given) return base::fail("more than one kind of dialog: " + argument);
        call.kind = k.kind;
        kind_given = known = true;
      }
      if (!known) return base::fail("unknown argument: " + argument);
    }
  }
  if (!kind_given) return base::fail("no kind of dialog given (--open, --open-multiple, --save or --folder)");
  return call;
}

std::string file_dialog_output(const DialogAnswer& answer) {
  std::string out = answer.filter ? std::to_string(*answer.filter) : std::string();
  out += '\0';
  for (const std::filesystem::path& path : answer.paths) {
    out += path.native();
    out += '\0';
  }
  return out;
}

base::Result<DialogAnswer> parse_file_dialog_output(const ProcessOutput& output) {
  if (output.exit_code == 1 && !output.signal && !output.timed_out) return DialogAnswer{};
  if (output.exit_code != 0) {
    std::string why = output.signal ? "ended by signal " + std::to_string(*output.signal)
                                    : "exit status " + std::to_string(output.exit_code);
    if (!output.standard_error.empty()) why += ": " + output.standard_error;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return base::fail("file dialog failed (" + why + ")");
  }
  std::string_view text = output.standard_output;
  const std::size_t end_of_filter = text.find('\0');
  if (end_of_filter == std::string_view::npos) return base::fail("file dialog failed (its answer has no filter field)");
  DialogAnswer answer;
  if (const std::string_view filter = text.substr(0, end_of_filter); !filter.empty()) {
    std::size_t position = 0;
    const auto [end, error] = std::from_chars(filter.data(), filter.data() + filter.size(), position);
    if (error != std::errc() || end != filter.data() + filter.size()) {
      return base::fail("file dialog failed (its answer names no filter position)");
    }
    answer.filter = position;
  }
  text.remove_prefix(end_of_filter + 1);
  while (!text.empty()) {
    const std::size_t cut = text.find('\0');
    if (cut == std::string_view::npos) return base::fail("file dialog failed (its answer ends inside a path)");
    if (cut > 0) answer.paths.emplace_back(std::string(text.substr(0, cut)));
    text.remove_prefix(cut + 1);
  }
  return answer;
}

std::filesystem::path with_filter_extension(const std::filesystem::path& chosen, const DialogRequest& request,
                                            std::optional<std::size_t> filter) {
  if (!filter || *filter >= request.filters.size() || chosen.filename().empty() ||
      !chosen.filename().extension().empty()) {
    return chosen;
  }
  const std::vector<std::string>& extensions = request.filters[*filter].extensions;
  if (extensions.empty() || extensions.front().empty() || extensions.front() == "*") return chosen;
  std::filesystem::path named = chosen;
  named += "." + extensions.front();
  return named;
}

std::string name_for_filter(std::string_view name, std::string_view suggested_extension, const FileFilter& filter) {
  const std::filesystem::path named{std::string(name)};
  const std::string extension = named.extension().string();
  const bool still_suggested = !suggested_extension.empty() && extension.size() == suggested_extension.size() + 1 &&
                               std::string_view(extension).substr(1) == suggested_extension;
  if (!still_suggested || filter.extensions.empty()) return std::string(name);
  const std::string& replacement = filter.extensions.front();
  if (replacement.empty() || replacement == "*") return std::string(name);
  return std::string(name.substr(0, name.size() - extension.size())) + "." + replacement;
}

std::filesystem::path file_dialog_program() {
  constexpr std::string_view kProgram = "tarnwick-file-dialog";
  base::Result<std::filesystem::path> running = running_program_path();
  // Without its own path the program names the dialog program relatively, which starting it
  // refuses with a clear error.
  if (!running.ok()) return std::filesystem::path(kProgram);
  return running->parent_path() / kProgram;
}

std::unique_ptr<FileDialogs> make_file_dialogs(std::filesystem::path program) {
  return std::make_unique<ProgramFileDialogs>(std::move(program));
}

}  // namespace platform
