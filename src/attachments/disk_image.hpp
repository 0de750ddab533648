#pragma once
// Listing of an ISO 9660 file system read directly from an attachment's bytes: the primary volume
// descriptor and directory records only, within fixed caps. Nothing is mounted and no file
// content is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/findings.hpp"

namespace attachments {

// One listed directory record.
struct IsoEntry {
  std::string path;  // names from the root joined by "/"
  std::uint32_t size = 0;
  bool directory = false;
  bool hidden = false;
};

inline constexpr std::size_t kIsoEntryCap = 4'000;
inline constexpr std::uint32_t kIsoDepthCap = 8;
inline constexpr std::size_t kIsoDirectoryCap = 512;
inline constexpr std::size_t kIsoNamedExecutables = 12;

// Name endings treated as executable inside a disk image.
inline constexpr std::string_view kImageExecutableExtensions[] = {
    ".exe", ".scr", ".com", ".pif", ".bat", ".cmd", ".vbs", ".js", ".jse",
    ".wsf", ".ps1", ".msi", ".hta", ".cpl", ".jar", ".lnk", ".dll"};

// Whether "CD001" stands at the ISO 9660 descriptor offset of sector 16.
bool has_iso9660_signature(std::span<const std::uint8_t> bytes);

// Whether the name (ASCII case ignored) ends in a disk-image extension and the size is at least 64 KiB.
bool is_named_as_disk_image(std::string_view name, std::uint64_t size);

// Findings about the image's contents, in the order of the checks.
std::vector<shared::Finding> list_iso9660_image(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace attachments
