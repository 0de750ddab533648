#include "platform/file_association.hpp"
#include "platform/program_lookup.hpp"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

constexpr std::size_t kMaxConfigBytes = 16u << 20;  // a globs2, mimeapps.list or desktop entry

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes) return std::nullopt;
  }
  return text;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Calls `line` for each line of the text, without its line end.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The value of `key` in `group` of a key file (the first occurrence; localised keys are other keys).
std::optional<std::string> key_file_value(std::string_view text, std::string_view group, std::string_view key) {
  std::optional<std::string> value;
  bool in_group = false;
  for_each_line(text, [&](std::string_view raw) {
    if (value) return;
    const std::string_view line = trim_ascii(raw);
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      in_group = line == "[" + std::string(group) + "]";
      return;
    }
    if (!in_group) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim_ascii(line.substr(0, equals)) != key) return;
    value = std::string(trim_ascii(line.substr(equals + 1)));
  });
  return value;
}

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::filesystem::path(home) : std::filesystem::path("/");
}

}  // namespace

XdgFolders xdg_folders_from_environment() {
  XdgFolders folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  folders.data_dirs.push_back(data_home != nullptr && data_home[0] == '/' ? std::filesystem::path(data_home)
                                                                          : home_folder() / ".local" / "share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share/:/usr/share/";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view entry = dirs.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') folders.data_dirs.emplace_back(std::string(entry));
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  folders.config_home = config_home != nullptr && config_home[0] == '/' ? std::filesystem::path(config_home)
                                                                        : home_folder() / ".config";
  return folders;
}

std::optional<GlobMatch> match_mime_globs(std::string_view globs2_text, std::string_view file_name) {
  const std::string name(file_name);
  const std::string lower_name = base::ascii_lower(file_name);
  std::optional<GlobMatch> best;
  for_each_line(globs2_text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view weight_text = line.substr(0, first);
    const std::string_view type = line.substr(first + 1, second - first - 1);
    std::string_view glob = line.substr(second + 1);
    std::string_view flags;
    if (const std::size_t third = glob.find(':'); third != std::string_view::npos) {
      flags = glob.substr(third + 1);
      glob = glob.substr(0, third);
    }
    // Real globs are short; a long one with many stars would only make fnmatch backtrack.
    if (type.empty() || glob.empty() || glob.size() > 255 || type == "__NOGLOBS__") return;
    int weight = 0;
    for (char c : weight_text) {
      if (c < '0' || c > '9' || weight > 1000) return;
      weight = weight * 10 + (c - '0');
    }
    const bool case_sensitive = flags.find("cs") != std::string_view::npos;
    const std::string pattern = case_sensitive ? std::string(glob) : base::ascii_lower(glob);
    if (::fnmatch(pattern.c_str(), case_sensitive ? name.c_str() : lower_name.c_str(), 0) != 0) return;
    if (!best || weight > best->weight || (weight == best->weight && glob.size() > best->glob_length)) {
      best = GlobMatch{std::string(type), weight, glob.size()};
    }
  });
  return best;
}

std::optional<std::string> mime_type_for_file_name(std::string_view file_name, const XdgFolders& folders) {
  std::optional<GlobMatch> best;
  for (const std::filesystem::path& dir : folders.data_dirs) {
    const std::optional<std::string> text = read_small_file(dir / "mime" / "globs2");
    if (!text) continue;
    std::optional<GlobMatch> match = match_mime_globs(*text, file_name);
    if (match && (!best || match->weight > best->weight ||
                  (match->weight == best->weight && match->glob_length > best->glob_length))) {
      best = std::move(match);
    }
  }
  if (!best) return std::nullopt;
  return best->mime_type;
}

std::optional<std::string> default_application_in_mimeapps(std::string_view text, std::string_view mime_type) {
  const std::optional<std::string> value = key_file_value(text, "Default Applications", mime_type);
  if (!value) return std::nullopt;
  const std::string_view first = trim_ascii(std::string_view(*value).substr(0, value->find(';')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<std::string> user_default_application(std::string_view mime_type, const XdgFolders& folders) {
  const std::optional<std::string> text = read_small_file(folders.config_home / "mimeapps.list");
  if (!text) return std::nullopt;
  return default_application_in_mimeapps(*text, mime_type);
}

std::optional<std::string> query_xdg_mime_default(std::string_view mime_type) {
  const std::optional<std::filesystem::path> program = find_program_on_path("xdg-mime");
  if (!program) return std::nullopt;
  ProcessRequest request;
  request.program = *program;
  request.arguments = {"query", "default", std::string(mime_type)};
  request.max_output_bytes = 64 * 1024;
  request.timeout = std::chrono::seconds(10);
  base::Result<ProcessOutput> output = run_process(request);
  if (!output || output->exit_code != 0) return std::nullopt;
  const std::string text = base::utf8_lossy(output->standard_output);
  std::optional<std::string> first;
  for_each_line(text, [&](std::string_view line) {
    if (!first && !trim_ascii(line).empty()) first = std::string(trim_ascii(line));
  });
  return first;
}

std::optional<std::filesystem::path> find_desktop_entry(std::string_view id, const XdgFolders& folders) {
  if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return std::nullopt;
  std::string nested(id);
  std::replace(nested.begin(), nested.end(), '-', '/');
  for (const std::filesystem::path& dir : folders.data_dirs) {
    for (const std::string& relative : {std::string(id), nested}) {
      const std::filesystem::path candidate = dir / "applications" / relative;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktop_entry_exec(std::string_view text) {
  std::optional<std::string> raw = key_file_value(text, "Desktop Entry", "Exec");
  if (!raw) return std::nullopt;
  std::string value;
  for (std::size_t i = 0; i < raw->size(); ++i) {
    const char c = (*raw)[i];
    if (c != '\\' || i + 1 == raw->size()) {
      value += c;
      continue;
    }
    const char next = (*raw)[++i];
    switch (next) {
      case 's': value += ' '; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '\\': value += '\\'; break;
      default:  // kept for the quoting rules of the Exec value itself
        value += '\\';
        value += next;
    }
  }
  return value;
}

std::vector<std::string> split_exec_arguments(std::string_view exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_word = false, quoted = false;
  auto finish = [&] {
    if (in_word) arguments.push_back(std::move(current));
    current.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      const char code = exec[++i];
      if (code == '%') {
        current += '%';
        in_word = true;
      }
      // Any other field code stands for values supplied at launch: dropped.
    } else {
      current += c;
      in_word = true;
    }
  }
  finish();
  return arguments;
}

}  // namespace platform
