#include "attachments/default_handler.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/evidence_file.hpp"
#include "platform/file_association.hpp"
#include "platform/program_lookup.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"

namespace attachments {
namespace {

struct Association {
  std::string extension_key;
  std::optional<std::string> application;  // the desktop entry id
  std::optional<std::string> command;      // its Exec line
  std::optional<std::string> executable;
  bool exists = false;
};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool starts_like_pe(const std::string& path) {
  const base::Result<std::vector<std::uint8_t>> start = platform::read_file_start(path, 2);
  return start && start->size() == 2 && (*start)[0] == 'M' && (*start)[1] == 'Z';
}

// The executable of an Exec line: its first argument; a bare name is looked up on PATH; a found
// file is named by its real path (symbolic links resolved), so that its package can be asked.
std::optional<std::string> executable_of(const std::string& command) {
  const std::vector<std::string> arguments = platform::split_exec_arguments(command);
  if (arguments.empty() || shared::trim_unicode_white_space(arguments.front()).empty()) return std::nullopt;
  std::string program = arguments.front();
  if (program.find('/') == std::string::npos) {
    if (const auto found = platform::find_program_on_path(program)) program = found->native();
  }
  std::error_code ec;
  if (program.front() == '/' && std::filesystem::exists(program, ec)) {
    const std::filesystem::path real = std::filesystem::canonical(program, ec);
    if (!ec) program = real.native();
  }
  return program;
}

}  // namespace

std::optional<std::string> handler_extension(const std::filesystem::path& saved) {
  const std::string name = saved.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!shared::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

SignatureVerdict describe_signature(const integrity::SignatureCheck& check) {
  if (const auto* signed_by = std::get_if<integrity::Signed>(&check)) {
    return {fmt::format("signed by {}{}", signed_by->subject,
                        signed_by->revocation_checked
                            ? ""
                            : " (revocation could not be checked, which is ordinary offline)"),
            false};
  }
  if (const auto* broken = std::get_if<integrity::Broken>(&check)) {
    return {"SIGNATURE PRESENT AND BROKEN - " + broken->detail, true};
  }
  if (std::holds_alternative<integrity::Unsigned>(check)) {
    return {"unsigned, which is ordinary for internally built tools", false};
  }
  return {"signature not established - " + std::get<integrity::NotEstablished>(check).detail, false};
}

SignatureVerdict describe_package_check(const platform::PackageCheck& check) {
  switch (check.status) {
    case platform::PackageCheckStatus::Matches:
      return {fmt::format("signed by the Debian package {} (the file matches the checksum it recorded)",
                          check.package),
              false};
    case platform::PackageCheckStatus::Differs:
      return {fmt::format("SIGNATURE PRESENT AND BROKEN - the file differs from the checksum the Debian package {} "
                          "recorded{}",
                          check.package, check.detail.empty() ? "" : " (" + check.detail + ")"),
              true};
    case platform::PackageCheckStatus::NotPackaged:
      return {"unsigned, which is ordinary for internally built tools", false};
    case platform::PackageCheckStatus::NotEstablished:
      break;
  }
  return {"signature not established - " + (check.detail.empty() ? std::string("dpkg gave no answer") : check.detail),
          false};
}

std::optional<HandlerCheck> check_default_handler(const std::filesystem::path& saved,
                                                  const integrity::TrustStore& trust) {
  const std::optional<std::string> extension = handler_extension(saved);
  if (!extension) return std::nullopt;
  Association association;
  association.extension_key = "." + shared::ascii_lower(*extension);

  const platform::XdgFolders folders = platform::xdg_folders_from_environment();
  // The type is known from the name alone; a type the glob data does not know goes by the name
  // desktops give types they know only by extension.
  const std::string mime_type =
      platform::mime_type_for_file_name(shared::path_to_utf8(saved.filename()), folders)
          .value_or("application/x-extension-" + shared::ascii_lower(*extension));
  association.application = platform::user_default_application(mime_type, folders);
  if (!association.application) association.application = platform::query_xdg_mime_default(mime_type);
  if (association.application) {
    if (const auto entry = platform::find_desktop_entry(*association.application, folders)) {
      if (const base::Result<std::string> text = shared::read_whole_file(*entry, 1u << 20)) {
        association.command = platform::desktop_entry_exec(*text);
      }
    }
  }
  if (association.command) association.executable = executable_of(*association.command);
  if (association.executable) association.exists = is_regular_file(*association.executable);

  std::string verdict;
  bool broken = false;
  if (!association.application) {
    verdict = fmt::format(
        "No application association could be read for {}. What would open it was NOT established - that is a gap in "
        "this check, not a finding that nothing would open.",
        association.extension_key);
  } else if (!association.executable) {
    verdict = fmt::format(
        "This desktop associates {} with \"{}\", but no open command could be resolved for it. What would actually "
        "run was NOT established.",
        association.extension_key, *association.application);
  } else {
    const std::string& path = *association.executable;
    const std::string program = std::filesystem::path(path).filename().native();
    SignatureVerdict signature{"not checked", false};
    if (association.exists) {
      signature = starts_like_pe(path) ? describe_signature(integrity::verify_authenticode(path, trust))
                                       : describe_package_check(platform::check_packaged_file(path));
    }
    broken = signature.broken;
    verdict = fmt::format("Opening a saved {} runs {} ({}): {}.{}", association.extension_key,
                          program.empty() || !shared::is_valid_utf8(program) ? "(unnamed)" : program,
                          shared::utf8_lossy(path), signature.text,
                          association.exists ? "" : " The registered executable is not present at that path.");
  }
  return HandlerCheck{fmt::format("{} {}", verdict, kOpeningWarning), broken || !association.exists};
}

}  // namespace attachments
