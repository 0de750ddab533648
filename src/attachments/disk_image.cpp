#include "attachments/disk_image.hpp"

#include "attachments/little_endian.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "attachments/attachments.hpp"
#include "base/utf8.hpp"
#include "shared/text.hpp"

namespace attachments {

namespace {

using shared::Finding;
using shared::Severity;

constexpr std::uint64_t kSectorSize = 2'048;
constexpr std::uint64_t kFirstDescriptor = 32'768;
constexpr std::uint64_t kDescriptorSectorLimit = 80;
constexpr std::uint64_t kMinimumImage = 34'816;


bool has_standard_identifier(std::span<const std::uint8_t> d, std::uint64_t descriptor) {
  static constexpr std::uint8_t kId[] = {'C', 'D', '0', '0', '1'};
  return descriptor + 6 <= d.size() && std::equal(std::begin(kId), std::end(kId), d.begin() + descriptor + 1);
}

// Offset of the primary volume descriptor, searched from sector 16.
std::optional<std::uint64_t> find_primary_descriptor(std::span<const std::uint8_t> d) {
  if (d.size() < kMinimumImage || !has_standard_identifier(d, kFirstDescriptor)) return std::nullopt;
  const std::uint64_t sectors = d.size() / kSectorSize;
  for (std::uint64_t sector = 16; sector < kDescriptorSectorLimit && sector < sectors; ++sector) {
    const std::uint64_t at = sector * kSectorSize;
    if (!has_standard_identifier(d, at)) return std::nullopt;
    if (d[at] == 1) return at;
    if (d[at] == 255) return std::nullopt;
  }
  return std::nullopt;
}

struct DirectoryItem {
  std::string path;
  std::uint32_t extent = 0;
  std::uint32_t size = 0;
  std::uint32_t depth = 0;
};

struct Walk {
  std::vector<IsoEntry> entries;
  std::size_t files = 0;
  std::size_t directories = 0;
  bool entry_cap = false;
  bool depth_cap = false;
  bool extent_cap = false;
  bool cut_directory = false;  // a directory's bytes lie wholly or partly past the end of the image
};

std::string record_name(std::span<const std::uint8_t> name_bytes) {
  std::string name;
  for (std::uint8_t byte : name_bytes) name += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
  if (const std::size_t version = name.find(';'); version != std::string::npos) name.resize(version);
  return name;
}

Walk walk_tree(std::span<const std::uint8_t> d, std::uint64_t block_size, std::uint32_t root_extent,
               std::uint32_t root_size) {
  Walk walk;
  std::vector<DirectoryItem> pending{{std::string(), root_extent, root_size, 0}};
  std::size_t directories_read = 0;
  while (!pending.empty()) {
    if (directories_read == kIsoDirectoryCap) {
      walk.extent_cap = true;
      break;
    }
    const DirectoryItem item = std::move(pending.back());
    pending.pop_back();
    ++directories_read;
    const std::uint64_t start = static_cast<std::uint64_t>(item.extent) * block_size;
    const std::uint64_t stated_end = start + item.size;
    const std::uint64_t end = std::min<std::uint64_t>(stated_end, d.size());
    if (stated_end > d.size()) walk.cut_directory = true;
    std::uint64_t position = 0;
    const std::uint64_t range = end > start ? end - start : 0;
    while (position < range) {
      const std::uint64_t length = d[start + position];
      if (length == 0) {
        position = (position / block_size + 1) * block_size;
        continue;
      }
      if (length < 33 || position + length > range) break;
      if (walk.entries.size() == kIsoEntryCap) {
        walk.entry_cap = true;
        return walk;
      }
      const auto record = d.subspan(start + position, length);
      position += length;
      const std::uint8_t flags = record[25];
      const std::uint64_t name_length = record[32];
      const auto name_bytes = 33 + name_length <= length ? record.subspan(33, name_length) : record.subspan(0, 0);
      if (name_length <= 1 && (name_bytes.empty() || name_bytes[0] < 2)) continue;
      const std::string name = record_name(name_bytes);
      IsoEntry entry{item.path.empty() ? name : item.path + "/" + name, le32(record, 10), (flags & 2) != 0,
                     (flags & 1) != 0};
      if (entry.directory) {
        ++walk.directories;
        const std::uint32_t extent = le32(record, 2);
        if (item.depth + 1 > kIsoDepthCap) {
          walk.depth_cap = true;
        } else if (extent != item.extent) {
          pending.push_back({entry.path, extent, entry.size, item.depth + 1});
        }
      } else {
        ++walk.files;
      }
      walk.entries.push_back(std::move(entry));
    }
  }
  return walk;
}

}  // namespace

bool has_iso9660_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 32'775 && has_standard_identifier(bytes, kFirstDescriptor);
}

bool is_named_as_disk_image(std::string_view name, std::uint64_t size) {
  static constexpr std::string_view kEndings[] = {".iso", ".img", ".vhd", ".vhdx", ".dmg", ".udf"};
  return size >= 65'536 && ends_with_any(shared::ascii_lower(name), kEndings);
}

std::vector<Finding> list_iso9660_image(std::string_view name, std::span<const std::uint8_t> d) {
  std::vector<Finding> findings;
  const std::optional<std::uint64_t> descriptor = find_primary_descriptor(d);
  if (!descriptor) {
    if (is_named_as_disk_image(name, d.size())) {
      findings.emplace_back("Disk image was not examined",
                            "The attachment is named as a disk image but carries no ISO 9660 volume descriptor - a "
                            "UDF-only image, a VHD, or a format this build does not read. Its contents were NOT "
                            "listed. Nothing here says it is empty or safe; it is a container that will mount on a "
                            "double-click.",
                            Severity::Unexamined);
    } else if (has_iso9660_signature(d)) {
      // The signature says ISO 9660, but the image is too short or its descriptor set holds no
      // primary descriptor: nothing was listed, which must not read as an empty image.
      findings.emplace_back("Disk image was not examined",
                            "The attachment carries an ISO 9660 signature but no readable primary volume "
                            "descriptor, so its contents were NOT listed. Nothing here says it is empty or safe.",
                            Severity::Unexamined);
    }
    return findings;
  }
  const std::uint64_t at = *descriptor;
  // The descriptor search only accepts a sector wholly inside the data, so every field below fits.
  const std::string raw_label = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(d.data() + at + 40), 32));
  const std::string label(base::trim_unicode_white_space(raw_label));
  std::uint64_t block_size = le16(d, at + 128);
  if (block_size == 0) block_size = 1;
  const Walk walk = walk_tree(d, block_size, le32(d, at + 158), le32(d, at + 166));

  findings.emplace_back(
      "Disk image contents listed",
      fmt::format("{}{} file(s) and {} director(ies) recorded in the ISO 9660 tree. Names are as the image records "
                  "them: Joliet and Rock Ridge long-name extensions are not decoded here, so a long filename appears "
                  "in its short form. Nothing was mounted and no file content was read.",
                  label.empty() ? std::string() : "Volume \"" + label + "\": ", walk.files, walk.directories),
      Severity::Info);

  std::vector<std::string_view> reasons;
  if (walk.entry_cap) reasons.push_back("entry cap");
  if (walk.depth_cap) reasons.push_back("depth cap");
  if (walk.extent_cap) reasons.push_back("extent cap");
  if (walk.cut_directory) reasons.push_back("directory data past the end of the image");
  if (!reasons.empty()) {
    findings.emplace_back("Disk image listing is incomplete",
                          fmt::format("The walk stopped early ({}), so part of this image was NOT listed.",
                                      fmt::join(reasons, ", ")),
                          Severity::Unexamined);
  }

  std::vector<std::string> executables;
  std::size_t executable_count = 0;
  bool autorun = false;
  std::size_t hidden = 0;
  for (const IsoEntry& entry : walk.entries) {
    const std::string lower = shared::ascii_lower(entry.path);
    if (ends_with_any(lower, kImageExecutableExtensions)) {
      if (++executable_count <= kIsoNamedExecutables) {
        executables.push_back(fmt::format("{} ({} bytes)", entry.path, entry.size));
      }
    }
    if (lower.size() > 10 && lower.ends_with("autorun.inf")) autorun = true;
    if (entry.hidden) ++hidden;
  }
  if (!executables.empty()) {
    const std::string more = executable_count > executables.size()
                                 ? fmt::format(" and {} more NOT named here", executable_count - executables.size())
                                 : std::string();
    findings.emplace_back("Executable inside the disk image",
                          fmt::format("Mounting the image puts these one double-click from running: {}{}.",
                                      fmt::join(executables, ", "), more),
                          Severity::Critical);
  }
  if (autorun) {
    findings.emplace_back("autorun.inf in the disk image",
                          "The image carries an autorun descriptor, which names a program to run when the volume is "
                          "opened. Modern Windows ignores it for mounted images, but its presence says what the "
                          "image was built to do.",
                          Severity::Warning);
  }
  if (hidden > 0) {
    findings.emplace_back("Hidden entries in the disk image",
                          fmt::format("{} entr(ies) carry the hidden flag and would not be shown by default.", hidden),
                          Severity::Warning);
  }
  return findings;
}

}  // namespace attachments
