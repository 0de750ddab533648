#include "attachments/pe_analysis.hpp"

#include "attachments/attachments.hpp"
#include "attachments/little_endian.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string>

namespace attachments {

namespace {

using shared::Finding;
using shared::Severity;

constexpr std::uint64_t kSectionCap = 96;
constexpr std::uint64_t kEntropySampleCap = 1'048'576;
constexpr std::uint64_t kEntropySampleMinimum = 4'096;
constexpr double kPackedEntropy = 7.2;
constexpr std::uint64_t kAppendedSlack = 1'024;
constexpr std::uint32_t kFirstImplausibleStamp = 4'133'980'800;  // 2101-01-01T00:00:00Z


std::string_view machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0x014C: return "x86 (32-bit)";
    case 0x01C0:
    case 0x01C4: return "ARM";
    case 0x8664: return "x64";
    case 0xAA64: return "ARM64";
    default: return "an unrecognised machine type";
  }
}

std::string_view subsystem_name(std::uint16_t subsystem) {
  switch (subsystem) {
    case 1: return "native/driver";
    case 2: return "Windows GUI";
    case 3: return "Windows console";
    case 9: return "Windows CE GUI";
    case 16: return "boot application";
    default: return "an unrecognised subsystem";
  }
}

std::string build_time_text(std::uint32_t stamp) {
  if (stamp == 0) return "not set";
  if (stamp >= kFirstImplausibleStamp) {
    return fmt::format("0x{:08X}, which is not a plausible date (a reproducible-build hash)", stamp);
  }
  const std::time_t seconds = static_cast<std::time_t>(stamp);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string section_name(std::span<const std::uint8_t> raw_name) {
  std::string name;
  for (std::uint8_t byte : raw_name) {
    if (byte == 0) break;
    name += (byte >= 0x21 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
  }
  return name;
}

}  // namespace

bool has_pe_signature(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const std::uint64_t pe = le32(bytes, 60);
  if (pe + 4 > bytes.size()) return false;
  return bytes[pe] == 'P' && bytes[pe + 1] == 'E' && bytes[pe + 2] == 0 && bytes[pe + 3] == 0;
}

std::vector<Finding> analyze_pe_image(std::span<const std::uint8_t> data) {
  std::vector<Finding> findings;
  const std::uint64_t length = data.size();
  auto inside = [&](std::uint64_t end) { return end <= length; };
  const std::uint64_t p = le32(data, 60);

  if (!inside(p + 24)) {
    findings.emplace_back("PE header is truncated",
                          "The file starts like a Windows executable but its COFF header does not fit in the "
                          "bytes present, so the structure was NOT examined.",
                          Severity::Unexamined);
    return findings;
  }
  const std::uint16_t machine = le16(data, p + 4);
  const std::uint16_t declared_sections = le16(data, p + 6);
  const std::uint32_t stamp = le32(data, p + 8);
  const std::uint16_t optional_size = le16(data, p + 20);
  const std::uint16_t characteristics = le16(data, p + 22);

  const std::uint16_t magic = inside(p + 26) ? le16(data, p + 24) : 0;
  if (magic != 0x10B && magic != 0x20B) {
    findings.emplace_back("PE optional header is missing or unrecognised",
                          "The image's optional header could not be read, so its signature table, sections "
                          "and overlay were NOT examined.",
                          Severity::Unexamined);
    return findings;
  }
  const std::uint64_t base = magic == 0x20B ? p + 16 : p;
  const std::uint16_t subsystem = inside(p + 94) ? le16(data, p + 92) : 0;

  findings.emplace_back(
      "Windows executable image",
      fmt::format("{} for {}, {}. Build timestamp in the header: {}. That timestamp is a field the author "
                  "controls and is routinely faked; it is reported, not relied on.",
                  (characteristics & 0x2000) != 0 ? "A DLL" : "An EXE", machine_name(machine),
                  subsystem_name(subsystem), build_time_text(stamp)),
      Severity::Info);

  const bool has_directory_count = inside(base + 120);
  const bool certificate_present = has_directory_count && le32(data, base + 116) > 4 && inside(base + 160) &&
                                   le32(data, base + 156) != 0;
  std::uint64_t signature_allowance = 0;
  if (certificate_present) {
    const std::uint64_t offset = le32(data, base + 152);
    const std::uint64_t size = le32(data, base + 156);
    const bool outside = offset + size > length;
    findings.emplace_back(
        "Embedded code signature present",
        fmt::format("A {}-byte certificate table is present at file offset 0x{:X}{}. PRESENCE IS NOT VALIDITY: "
                    "this build does NOT verify the signature, because verifying an Authenticode chain requires "
                    "writing the file to disk and this tool will not write a mailed executable to this machine. "
                    "Save the attachment deliberately and run `signtool verify /pa` on it to get a verdict.",
                    size, offset, outside ? ", which extends past the end of the file" : ""),
        Severity::Info);
    if (outside) {
      findings.emplace_back("Certificate table points outside the file",
                            "The signature table's offset and size do not fit within the bytes present. The file "
                            "is truncated, or the header is lying.",
                            Severity::Warning);
    }
    signature_allowance = size;
  } else {
    findings.emplace_back("No embedded code signature",
                          "The image carries no certificate table, so it is unsigned. Unsigned is ordinary for "
                          "internally built tools and is not by itself evidence of anything - but a mailed "
                          "executable with no publisher to name is worth recording as such.",
                          Severity::Info);
  }

  if (declared_sections > kSectionCap) {
    findings.emplace_back("Section table entry cap reached",
                          fmt::format("The header declares {} sections; only the first {} were examined.",
                                      declared_sections, kSectionCap),
                          Severity::Unexamined);
  }
  const std::uint64_t to_read = std::min<std::uint64_t>(declared_sections, kSectionCap);
  const std::uint64_t table = p + 24 + optional_size;
  std::uint64_t sections_read = 0;
  std::uint64_t image_end = 0;
  std::vector<std::string> packed;
  for (; sections_read < to_read; ++sections_read) {
    const std::uint64_t entry = table + 40 * sections_read;
    if (!inside(entry + 24)) break;
    const std::uint64_t raw_size = le32(data, entry + 16);
    const std::uint64_t raw_offset = le32(data, entry + 20);
    if (raw_size == 0 || !inside(raw_offset + raw_size)) continue;
    image_end = std::max(image_end, raw_offset + raw_size);
    const std::uint64_t sample_size = std::min(raw_size, kEntropySampleCap);
    if (sample_size < kEntropySampleMinimum) continue;
    const double entropy = shannon_entropy(data.subspan(raw_offset, sample_size));
    if (entropy >= kPackedEntropy) {
      packed.push_back(fmt::format("{} ({:.2f} bits/byte)", section_name(data.subspan(entry, 8)), entropy));
    }
  }
  if (sections_read < to_read) {
    findings.emplace_back("Section table is truncated",
                          fmt::format("The header declares {} sections but only {} fit in the bytes present; the "
                                      "rest were NOT examined.",
                                      declared_sections, sections_read),
                          Severity::Unexamined);
  }
  if (!packed.empty()) {
    findings.emplace_back("Section content looks compressed or encrypted",
                          fmt::format("Near-maximum entropy in: {}. That is what a packer or an embedded encrypted "
                                      "payload looks like; it is also what an ordinary compressed resource looks "
                                      "like, so it is a reason to look, not a verdict.",
                                      fmt::join(packed, ", ")),
                          Severity::Warning);
  }
  if (image_end > 0 && image_end < length) {
    const std::uint64_t tail = length - image_end;
    if (tail > signature_allowance + kAppendedSlack) {
      findings.emplace_back(
          "Data appended after the last section",
          fmt::format("{} bytes sit past the end of the image{}. Installers legitimately append their payload this "
                      "way, and so do droppers carrying a second file; the bytes are there either way and are not "
                      "examined here.",
                      tail - signature_allowance, signature_allowance != 0 ? " beyond the signature" : ""),
          Severity::Warning);
    }
  }
  return findings;
}

}  // namespace attachments
