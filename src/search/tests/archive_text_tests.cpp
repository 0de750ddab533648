#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "search/search.hpp"
#include "shared/zip/crc32.hpp"
#include "shared/zip/writer.hpp"
#include "support/zip_builder.hpp"

namespace search {
void PrintTo(const ArchiveMemberText& m, std::ostream* os) {
  *os << "{" << m.path << ": \"" << m.text << "\"" << (m.truncated ? ", truncated" : "") << "}";
}
}  // namespace search

namespace {

using search::ArchiveCoverage;
using search::ArchiveMemberText;

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::ostringstream out;
  shared::zip::StreamSink sink(out);
  shared::zip::Writer writer(sink, shared::zip::DosDateTime{});
  for (const auto& [name, content] : members) {
    const auto status = writer.add_member(name, std::as_bytes(std::span(content.data(), content.size())));
    EXPECT_TRUE(status.ok()) << status.error();
  }
  EXPECT_TRUE(writer.finish().ok());
  return out.str();
}

std::vector<ArchiveMemberText> read(const std::string& bytes, ArchiveCoverage& coverage) {
  return search::read_archive_member_texts(std::as_bytes(std::span(bytes.data(), bytes.size())), coverage);
}

// A stored member as a raw record, with its real CRC-32.
test_support::RawZipEntry stored(std::string name, std::string data) {
  test_support::RawZipEntry e;
  e.name = std::move(name);
  e.crc32 = shared::zip::crc32(std::as_bytes(std::span(data.data(), data.size())));
  e.uncompressed_size = data.size();
  e.data = std::move(data);
  return e;
}

TEST(ArchiveText, OfficeDocumentMembers) {
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 200; ++i) jpeg += static_cast<char>(i % 32);
  const std::string docx = zip_of({
      {"[Content_Types].xml", "<Types><Default Extension=\"xml\"/></Types>"},
      {"_rels/.rels", "<Relationships><R Id=\"1\"/></Relationships>"},
      {"word/", ""},
      {"word/document.xml", "<w:p><w:t>Invoice</w:t></w:p>"},
      {"word/_rels/document.xml.rels", "<Relationships/>"},
      {"docProps/thumbnail.jpeg", jpeg},
  });
  ArchiveCoverage coverage;
  const auto texts = read(docx, coverage);
  const std::vector<ArchiveMemberText> expected = {
      {"[Content_Types].xml", "   ", false},
      {"_rels/.rels", "<Relationships><R Id=\"1\"/></Relationships>", false},  // no extension: markup stays
      {"word/document.xml", "  Invoice  ", false},
      {"word/_rels/document.xml.rels", " ", false},
  };
  EXPECT_EQ(texts, expected);
  ArchiveCoverage want;
  want.archives_opened = 1;
  want.members_present = 5;  // six entries less the directory
  want.members_searched = 4;
  want.members_not_text = 1;
  EXPECT_EQ(coverage, want);
}

TEST(ArchiveText, TextByNameAndByContent) {
  std::string binary = "data";
  for (int i = 0; i < 40; ++i) binary += (i % 10 == 0) ? '\x01' : 'x';  // 4 controls in 44: over 1 in 20
  std::string almost = "data";
  for (int i = 0; i < 40; ++i) almost += (i == 0) ? '\x0C' : 'x';  // 1 control in 44
  const std::string zip = zip_of({
      {"README", "plain words"},
      {"notes.", "plain words"},
      {"data.txt", binary},
      {"ok.TXT", almost},
      {"empty.txt", ""},
      {"dir\\page.HTML", "a > b <p class=\"x\">c</p>"},
      {"bad.log", "caf\xE9"},
      {"table.csv", "\xC2\x85\x7F"},  // C1 and DEL controls: two in two characters
  });
  ArchiveCoverage coverage;
  const auto texts = read(zip, coverage);
  const std::vector<ArchiveMemberText> expected = {
      {"README", "plain words", false},
      {"ok.TXT", almost, false},
      {"empty.txt", "", false},
      {"dir\\page.HTML", "a   b  c ", false},
      {"bad.log", "caf\xEF\xBF\xBD", false},
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(coverage.members_searched, 5u);
  EXPECT_EQ(coverage.members_not_text, 3u);
  EXPECT_EQ(coverage.members_present, 8u);
}

TEST(ArchiveText, ReadsAtMostOneMebibytePerMemberAndSixtyFourPerArchive) {
  const std::string mib(1 << 20, 'a');
  {
    ArchiveCoverage coverage;
    const auto texts = read(zip_of({{"big.txt", std::string(5 << 20, 'b')}, {"small.txt", "tail"}}), coverage);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text.size(), std::size_t{1} << 20);
    EXPECT_TRUE(texts[0].truncated);
    EXPECT_FALSE(texts[1].truncated);
    EXPECT_EQ(coverage.members_truncated, 1u);
  }
  {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 100; ++i) members.emplace_back("m" + std::to_string(i) + ".txt", mib);
    ArchiveCoverage coverage;
    const auto texts = read(zip_of(members), coverage);
    EXPECT_EQ(texts.size(), 64u);
    ArchiveCoverage want;
    want.archives_opened = 1;
    want.members_present = 100;
    want.members_searched = 64;
    want.members_oversized = 36;
    want.archives_over_budget = 1;
    EXPECT_EQ(coverage, want);
  }
}

TEST(ArchiveText, ExaminesTheFirstTwoThousandEntries) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 2500; ++i) members.emplace_back("e" + std::to_string(i) + ".txt", "entry " + std::to_string(i));
  ArchiveCoverage coverage;
  const auto texts = read(zip_of(members), coverage);
  ASSERT_EQ(texts.size(), 2000u);
  EXPECT_EQ(texts.back().path, "e1999.txt");
  ArchiveCoverage want;
  want.archives_opened = 1;
  want.members_present = 2500;
  want.members_searched = 2000;
  want.archives_over_member_cap = 1;
  EXPECT_EQ(coverage, want);
}

TEST(ArchiveText, CountsEncryptedOversizedAndUnreadableMembers) {
  auto encrypted = stored("secret.txt", "s1");
  encrypted.flags |= 1;
  auto huge = stored("huge.txt", "small really");
  huge.uncompressed_size = (64u << 20) + 1;  // stated over 64 MiB: never read
  auto unsupported = stored("method.txt", "m");
  unsupported.method = 99;
  auto bad_crc = stored("crc.txt", "c");
  bad_crc.crc32 ^= 1;
  auto directory = stored("folder/", "");
  const std::string zip = test_support::build_raw_zip(
      {encrypted, huge, unsupported, bad_crc, directory, stored("fine.txt", "f")});
  ArchiveCoverage coverage;
  const auto texts = read(zip, coverage);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].path, "fine.txt");
  ArchiveCoverage want;
  want.archives_opened = 1;
  want.members_present = 5;
  want.members_searched = 1;
  want.members_encrypted = 1;
  want.members_oversized = 1;
  want.members_unreadable = 2;
  EXPECT_EQ(coverage, want);
}

TEST(ArchiveText, OnlyZipSignaturesAreTakenAsArchives) {
  struct Case {
    std::string bytes;
    std::uint64_t unopened;
  };
  const std::vector<Case> cases = {
      {std::string("PK\x01\x02zzzz", 8), 0},  // "PK" and byte 1: not an archive
      {"PK\x03\x04", 0},                      // too short
      {"%PDF-1.7", 0},
      {std::string("PK\x03\x04garbage", 11), 1},
      {std::string("PK\x05\x06", 4) + std::string(18, '\xFF'), 1},
  };
  for (const auto& c : cases) {
    ArchiveCoverage coverage;
    EXPECT_TRUE(read(c.bytes, coverage).empty());
    ArchiveCoverage want;
    want.archives_unopened = c.unopened;
    EXPECT_EQ(coverage, want) << c.bytes;
  }
}

TEST(ArchiveText, CoverageAddsUpOverArchives) {
  const std::string zip = zip_of({{"a.txt", "alpha"}});
  ArchiveCoverage coverage;
  read(zip, coverage);
  read(zip, coverage);
  read("PK\x03\x04!", coverage);
  EXPECT_EQ(coverage.archives_opened, 2u);
  EXPECT_EQ(coverage.members_searched, 2u);
  EXPECT_EQ(coverage.archives_unopened, 1u);
}

}  // namespace
