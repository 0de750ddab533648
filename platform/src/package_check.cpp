#include "platform/package_check.hpp"

#include <chrono>
#include <vector>

#include "platform/process.hpp"

namespace platform {
namespace {

constexpr std::chrono::seconds kDpkgTimeout{120};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The names a merged-/usr system may record a file under: the path itself, then /bin/x for /usr/bin/x.
std::vector<std::string> recorded_names(const std::string& path) {
  std::vector<std::string> names{path};
  for (std::string_view top : {"/usr/bin/", "/usr/sbin/", "/usr/lib"}) {
    if (path.starts_with(top)) names.push_back(path.substr(4));
  }
  return names;
}

}  // namespace

std::optional<std::string> parse_dpkg_owner(std::string_view query_output, std::string_view path) {
  for (std::string_view line : lines_of(query_output)) {
    if (line.starts_with("diversion by ")) continue;
    // "pkg1, pkg2:arch: /path": the path starts after the first ": /".
    const std::size_t split = line.find(": /");
    if (split == std::string_view::npos || line.substr(split + 2) != path) continue;
    std::string_view packages = line.substr(0, split);
    return std::string(packages.substr(0, packages.find(", ")));
  }
  return std::nullopt;
}

PackageCheckStatus parse_dpkg_verify(int exit_code, std::string_view standard_output, std::string_view standard_error,
                                     std::string_view path) {
  for (std::string_view line : lines_of(standard_output)) {
    // "??5?????? c /path": nine check columns, a blank, an attribute column, a blank, the path.
    if (line.size() < 13 || line.substr(12) != path) continue;
    if (line.starts_with("missing")) return PackageCheckStatus::Differs;
    if (line[2] == '5') return PackageCheckStatus::Differs;
    if (line[2] == '?') return PackageCheckStatus::NotEstablished;
    return PackageCheckStatus::Matches;  // only metadata differs; the content is the recorded one
  }
  const bool ended_normally = exit_code == 0 || (exit_code == 1 && standard_error.empty());
  return ended_normally ? PackageCheckStatus::Matches : PackageCheckStatus::NotEstablished;
}

PackageCheck check_packaged_file(const std::filesystem::path& file) {
  PackageCheck check;
  for (const std::string& name : recorded_names(file.native())) {
    auto query = run_process({"/usr/bin/dpkg-query", {"-S", name}, 1u << 20, kDpkgTimeout});
    if (!query.ok()) {
      check.detail = "dpkg-query: " + query.error();
      return check;
    }
    const auto owner = parse_dpkg_owner(query->standard_output, name);
    if (!owner) {
      // dpkg-query says "no path found" for a file no package owns; anything else is a failure to ask.
      if (query->exit_code == 0 || query->standard_error.find("no path found") != std::string::npos) continue;
      check.detail = "dpkg-query: " + query->standard_error;
      return check;
    }
    check.package = *owner;
    auto verify = run_process({"/usr/bin/dpkg", {"--verify", "--verify-format", "rpm", *owner}, 16u << 20, kDpkgTimeout});
    if (!verify.ok()) {
      check.detail = "dpkg: " + verify.error();
      return check;
    }
    check.status = parse_dpkg_verify(verify->exit_code, verify->standard_output, verify->standard_error, name);
    if (check.status != PackageCheckStatus::Matches) check.detail = verify->standard_output + verify->standard_error;
    return check;
  }
  check.status = PackageCheckStatus::NotPackaged;
  return check;
}

}  // namespace platform
