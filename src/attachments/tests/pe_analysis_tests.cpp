#include "attachments/pe_analysis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>
#include "finding_lists.hpp"

namespace attachments {
namespace {

using testing::find_titled;
using testing::titles_of;

using shared::Severity;

struct PeSpec {
  std::uint16_t machine = 0x014C;
  std::uint16_t characteristics = 0x0102;
  std::uint16_t subsystem = 3;
  std::uint32_t stamp = 0x5F000000;
  std::uint16_t magic = 0x10B;
  std::uint32_t directory_count = 16;
  std::uint32_t certificate_offset = 0;
  std::uint32_t certificate_size = 0;
  std::vector<std::vector<std::uint8_t>> sections;
  std::optional<std::uint16_t> declared_sections;
  std::size_t tail = 0;  // bytes appended after the last section
};

constexpr std::size_t kPeOffset = 0x80;

void put(std::vector<std::uint8_t>& d, std::size_t at, std::uint64_t value, int width) {
  if (d.size() < at + width) d.resize(at + width);
  for (int i = 0; i < width; ++i) d[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A PE image laid out as a linker would: headers, then each section's raw data in turn.
std::vector<std::uint8_t> build_pe(const PeSpec& s) {
  std::vector<std::uint8_t> d(kPeOffset, 0);
  d[0] = 'M';
  d[1] = 'Z';
  put(d, 60, kPeOffset, 4);
  put(d, kPeOffset, 0x00004550, 4);
  const std::size_t optional_size = s.magic == 0x20B ? 240 : 224;
  put(d, kPeOffset + 4, s.machine, 2);
  put(d, kPeOffset + 6, s.declared_sections.value_or(static_cast<std::uint16_t>(s.sections.size())), 2);
  put(d, kPeOffset + 8, s.stamp, 4);
  put(d, kPeOffset + 20, optional_size, 2);
  put(d, kPeOffset + 22, s.characteristics, 2);
  put(d, kPeOffset + 24, s.magic, 2);
  put(d, kPeOffset + 92, s.subsystem, 2);
  const std::size_t base = s.magic == 0x20B ? kPeOffset + 16 : kPeOffset;
  put(d, base + 116, s.directory_count, 4);
  put(d, base + 152, s.certificate_offset, 4);
  put(d, base + 156, s.certificate_size, 4);
  const std::size_t table = kPeOffset + 24 + optional_size;
  std::size_t raw = (table + 40 * s.sections.size() + 0x1FF) & ~std::size_t{0x1FF};
  d.resize(raw, 0);
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    const std::size_t entry = table + 40 * i;
    d[entry] = '.';
    d[entry + 1] = static_cast<std::uint8_t>('a' + i);
    put(d, entry + 16, s.sections[i].size(), 4);
    put(d, entry + 20, raw, 4);
    d.insert(d.begin() + static_cast<std::ptrdiff_t>(raw), s.sections[i].begin(), s.sections[i].end());
    raw += s.sections[i].size();
  }
  d.resize(raw + s.tail, 0x5A);
  return d;
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 generator(7);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

std::vector<std::string> pe_titles(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const auto& f : analyze_pe_image(bytes)) out.push_back(f.title);
  return out;
}

TEST(PeAnalysis, HeadersThatDoNotFitStopTheAnalysis) {
  auto truncated = build_pe({});
  truncated.resize(kPeOffset + 23);
  EXPECT_EQ(pe_titles(truncated), std::vector<std::string>{"PE header is truncated"});
  PeSpec rom;
  rom.magic = 0x107;
  EXPECT_EQ(pe_titles(build_pe(rom)), std::vector<std::string>{"PE optional header is missing or unrecognised"});
}

TEST(PeAnalysis, ImageFactsSentence) {
  PeSpec arm64;
  arm64.machine = 0xAA64;
  arm64.characteristics = 0x2022;
  arm64.magic = 0x20B;
  arm64.stamp = 0;
  const auto findings = analyze_pe_image(build_pe(arm64));
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings[0].title, "Windows executable image");
  EXPECT_TRUE(findings[0].detail.starts_with(
      "A DLL for ARM64, Windows console. Build timestamp in the header: not set. That timestamp"))
      << findings[0].detail;

  const std::pair<std::uint32_t, std::string> stamps[] = {
      {4'133'980'800, "0xF6678A80, which is not a plausible date (a reproducible-build hash)"},
      {4'133'980'799, "2100-12-31T23:59:59Z"},
  };
  for (const auto& [stamp, text] : stamps) {
    PeSpec pe;
    pe.stamp = stamp;
    pe.subsystem = 7;
    pe.machine = 0x1234;
    const auto facts = analyze_pe_image(build_pe(pe));
    EXPECT_TRUE(facts[0].detail.starts_with("An EXE for an unrecognised machine type, an unrecognised subsystem. "
                                            "Build timestamp in the header: " + text + ". "))
        << facts[0].detail;
  }
}

TEST(PeAnalysis, CertificateTable) {
  PeSpec four_directories;
  four_directories.directory_count = 4;
  four_directories.certificate_offset = 0x400;
  four_directories.certificate_size = 16;
  EXPECT_EQ(pe_titles(build_pe(four_directories))[1], "No embedded code signature");

  PeSpec past_end;
  past_end.certificate_offset = 0x1F000;
  past_end.certificate_size = 2000;
  auto bytes = build_pe(past_end);
  bytes.resize(128'000);
  const auto findings = analyze_pe_image(bytes);
  const auto* present = find_titled(findings, "Embedded code signature present");
  ASSERT_NE(present, nullptr);
  EXPECT_TRUE(present->detail.starts_with(
      "A 2000-byte certificate table is present at file offset 0x1F000, which extends past the end of the file. "
      "PRESENCE IS NOT VALIDITY"))
      << present->detail;
  const auto* outside = find_titled(findings, "Certificate table points outside the file");
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->severity, Severity::Warning);
}

TEST(PeAnalysis, SectionTableCapAndTruncation) {
  PeSpec many;
  many.declared_sections = 100;
  auto bytes = build_pe(many);
  bytes.resize(bytes.size() + 100 * 40);
  const auto capped = analyze_pe_image(bytes);
  const auto* cap = find_titled(capped, "Section table entry cap reached");
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->detail, "The header declares 100 sections; only the first 96 were examined.");
  EXPECT_EQ(find_titled(capped, "Section table is truncated"), nullptr);

  PeSpec five;
  five.declared_sections = 5;
  auto cut = build_pe(five);
  cut.resize(kPeOffset + 24 + 224 + 3 * 40 + 23);  // three whole entries; the fourth lacks its 24th byte
  const auto cut_findings = analyze_pe_image(cut);
  const auto* truncated = find_titled(cut_findings, "Section table is truncated");
  ASSERT_NE(truncated, nullptr);
  EXPECT_EQ(truncated->detail,
            "The header declares 5 sections but only 3 fit in the bytes present; the rest were NOT examined.");
}

TEST(PeAnalysis, EntropyIsSampledFromFourKibibytes) {
  PeSpec small;
  small.sections = {random_bytes(4095)};
  for (const auto& title : pe_titles(build_pe(small))) EXPECT_NE(title, "Section content looks compressed or encrypted");
  PeSpec packed;
  packed.sections = {std::vector<std::uint8_t>(8192, 0), random_bytes(65536)};
  const auto packed_findings = analyze_pe_image(build_pe(packed));
  const auto* finding = find_titled(packed_findings, "Section content looks compressed or encrypted");
  ASSERT_NE(finding, nullptr);
  EXPECT_TRUE(finding->detail.starts_with("Near-maximum entropy in: .b (8.00 bits/byte). That is")) << finding->detail;
}

TEST(PeAnalysis, AppendedDataBeyondTheSignatureAllowance) {
  for (const std::size_t extra : {std::size_t{1024}, std::size_t{1025}}) {
    PeSpec pe;
    pe.sections = {std::vector<std::uint8_t>(512, 0x90)};
    const std::size_t image_end = build_pe(pe).size();
    pe.certificate_offset = static_cast<std::uint32_t>(image_end);
    pe.certificate_size = 3000;
    pe.tail = 3000 + extra;
    const auto findings = analyze_pe_image(build_pe(pe));
    const auto* appended = find_titled(findings, "Data appended after the last section");
    if (extra == 1024) {
      EXPECT_EQ(appended, nullptr);
    } else {
      ASSERT_NE(appended, nullptr);
      EXPECT_TRUE(appended->detail.starts_with("1025 bytes sit past the end of the image beyond the signature. "))
          << appended->detail;
    }
  }
}

}  // namespace
}  // namespace attachments
