#pragma once
// Static check of a ZIP archive (and the ZIP-based office formats) from its central directory:
// nested containers, a VBA macro part, encrypted members, executable members and member names
// that would land outside the extraction folder. Nothing is extracted or decompressed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

inline constexpr std::size_t kZipEntryCap = 2'000;
inline constexpr std::size_t kZipNamedMembers = 8;

// Name endings the operating system may execute or hand to a script host.
inline constexpr std::string_view kLaunchableExtensions[] = {
    ".exe", ".scr", ".com", ".pif", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse",
    ".wsf", ".wsh", ".ps1", ".msi", ".hta", ".cpl", ".jar", ".lnk", ".reg"};

// Name endings that mark a nested container.
inline constexpr std::string_view kContainerExtensions[] = {
    ".zip", ".7z", ".rar", ".tar", ".gz", ".tgz", ".bz2", ".xz", ".cab", ".iso", ".img", ".vhd", ".vhdx", ".msi"};

// Whether a member name (ASCII lower-cased) would be written outside the folder it is extracted
// into: a ".." component anywhere, a leading "/" or "\" (absolute or UNC), or a drive letter in
// either separator form.
bool escapes_extraction_root(std::string_view lower_name);

std::vector<shared::Finding> analyze_zip_archive(std::span<const std::uint8_t> bytes);

}  // namespace attachments
