#pragma once
// Whether an installed file is the one its Debian package shipped: the owning package is asked of
// dpkg, and dpkg compares the file with the checksum the package recorded at installation. This
// is the Linux counterpart of checking an executable's code signature.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class PackageCheckStatus {
  Matches,         // owned by a package and equal to its recorded checksum
  Differs,         // owned by a package, but changed or missing since installation
  NotPackaged,     // no installed package owns the file
  NotEstablished,  // dpkg could not be asked, or gave no usable answer
};

struct PackageCheck {
  PackageCheckStatus status = PackageCheckStatus::NotEstablished;
  std::string package;  // the owning package, when known
  std::string detail;   // what dpkg said when the check was not clean
};

// Asks /usr/bin/dpkg-query for the owner of `file` (an absolute path, symbolic links resolved) and
// /usr/bin/dpkg --verify for the checksum. A path under /usr/bin, /usr/sbin or /usr/lib* is also
// looked up without its /usr prefix, the name packages of merged-/usr systems may list it under.
PackageCheck check_packaged_file(const std::filesystem::path& file);

// The package that `dpkg-query -S` output names for exactly `path` (the first when several share it).
std::optional<std::string> parse_dpkg_owner(std::string_view query_output, std::string_view path);

// The verdict of `dpkg --verify --verify-format rpm` for `path`: a line for the path with a "5" in
// the checksum column, or "missing", means Differs; a "?" there means NotEstablished; no line means
// Matches, provided dpkg ended normally (status 0, or 1 without error output).
PackageCheckStatus parse_dpkg_verify(int exit_code, std::string_view standard_output, std::string_view standard_error,
                                     std::string_view path);

}  // namespace platform
