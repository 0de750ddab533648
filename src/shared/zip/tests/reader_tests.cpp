#include "shared/zip/reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "member_codecs.hpp"
#include "platform/folders.hpp"
#include "support/zip_builder.hpp"

namespace {

using shared::zip::Archive;
using test_support::build_raw_zip;
using test_support::RawZipEntry;
using test_support::RawZipLayout;
using zip_test::member;

// An archive over bytes the fixture keeps alive.
struct Held {
  std::string bytes;
  base::Result<Archive> archive;
  explicit Held(std::string b)
      : bytes(std::move(b)), archive(Archive::open(shared::zip::memory_source(std::as_bytes(std::span(bytes))))) {}
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ZipReader, DecodesEveryMethodByteForByte) {
  const std::string data = zip_test::sample_bytes(300 * 1024);
  std::vector<RawZipEntry> entries;
  for (const std::uint16_t method : {0, 8, 12, 14, 93, 95}) entries.push_back(member("m" + std::to_string(method), method, data));
  auto no_marker = member("lzma-without-end-marker", 8, data);
  no_marker.method = 14;
  no_marker.flags &= static_cast<std::uint16_t>(~(1u << 1));
  no_marker.data = zip_test::zip_lzma(data, false);
  entries.push_back(no_marker);

  Held held(build_raw_zip(entries));
  ASSERT_TRUE(held.archive.ok()) << held.archive.error();
  ASSERT_EQ(held.archive->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto bytes = shared::zip::read_member(*held.archive, i, data.size());
    ASSERT_TRUE(bytes.ok()) << entries[i].name << ": " << bytes.error();
    EXPECT_TRUE(*bytes == data) << entries[i].name;
  }
}

TEST(ZipReader, ReadsInSmallPiecesAndPrefixes) {
  // Long runs compress to a few bytes, so most output comes after the input is used up.
  const std::string data = zip_test::sample_bytes(100 * 1024) + std::string(1 << 20, 'z');
  std::vector<RawZipEntry> entries;
  for (const std::uint16_t method : {0, 8, 12, 14, 93, 95}) entries.push_back(member("m" + std::to_string(method), method, data));
  Held held(build_raw_zip(entries));
  ASSERT_TRUE(held.archive.ok());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto reader = held.archive->open_member(i, data.size());
    ASSERT_TRUE(reader.ok()) << reader.error();
    std::string out;
    std::array<std::byte, 13> piece{};
    for (;;) {
      auto n = reader->read(piece);
      ASSERT_TRUE(n.ok()) << entries[i].name << ": " << n.error();
      if (*n == 0) break;
      out.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
    EXPECT_TRUE(out == data) << entries[i].name;

    auto prefix = shared::zip::read_member_prefix(*held.archive, i, 1000);
    ASSERT_TRUE(prefix.ok()) << prefix.error();
    EXPECT_EQ(*prefix, data.substr(0, 1000));
  }
}

TEST(ZipReader, NamesAreDecodedAndDuplicatesReported) {
  auto cp437 = member("\x80\x81\xE1.txt", 0, "x");
  cp437.flags = 0;
  // A code-page name carrying an Info-ZIP Unicode path whose CRC matches the stored name.
  auto with_unicode_path = member("caf\x82.txt", 0, "y");
  with_unicode_path.flags = 0;
  const std::string utf8 = "caf\xC3\xA9-unicode.txt";
  std::string field = "\x01";
  test_support::put32(field, zip_test::crc_of(with_unicode_path.name));
  field += utf8;
  test_support::put16(with_unicode_path.central_extra, 0x7075);
  test_support::put16(with_unicode_path.central_extra, field.size());
  with_unicode_path.central_extra += field;

  // Unix archivers store the local (UTF-8) name without the flag; bytes that are not UTF-8 stay code page 437.
  auto unix_utf8 = member("na\xC3\xAFve.txt", 0, "u");
  unix_utf8.flags = 0;
  unix_utf8.version_made_by = 3u << 8 | 30;
  auto unix_cp437 = unix_utf8;
  unix_cp437.name = "na\x8Bve.txt";

  Held held(build_raw_zip({cp437, with_unicode_path, member("donn\xC3\xA9" "es.txt", 0, "z"), member("a.txt", 0, "1"),
                           member("a.txt", 0, "2"), member("A.TXT", 0, "3"), unix_utf8, unix_cp437}));
  ASSERT_TRUE(held.archive.ok()) << held.archive.error();
  const auto& e = held.archive->entries();
  EXPECT_EQ(e[0].name, "\xC3\x87\xC3\xBC\xC3\x9F.txt");  // Çüß
  EXPECT_EQ(e[0].raw_name, "\x80\x81\xE1.txt");
  EXPECT_FALSE(e[0].utf8_name());
  EXPECT_EQ(e[1].name, utf8);
  EXPECT_EQ(e[2].name, "donn\xC3\xA9" "es.txt");
  EXPECT_TRUE(e[3].duplicate_name && e[4].duplicate_name);
  EXPECT_FALSE(e[5].duplicate_name);
  EXPECT_EQ(e[6].name, "na\xC3\xAFve.txt");
  EXPECT_EQ(e[7].name, "na\xC3\xAFve.txt");  // 0x8B is ï in code page 437 too
  EXPECT_TRUE(e[6].duplicate_name && e[7].duplicate_name);
  EXPECT_EQ(held.archive->duplicate_names(), (std::vector<std::string>{"a.txt", "na\xC3\xAFve.txt"}));
  EXPECT_EQ(held.archive->find("a.txt"), std::optional<std::size_t>(3));
  EXPECT_EQ(held.archive->find("A.txt"), std::nullopt);
}

TEST(ZipReader, EncryptedMembersAreReportedNotRead) {
  auto secret = member("secret.txt", 8, "confidential");
  secret.flags |= 1;
  Held held(build_raw_zip({secret}));
  ASSERT_TRUE(held.archive.ok());
  EXPECT_TRUE(held.archive->entries()[0].encrypted());
  EXPECT_TRUE(held.archive->check_local_header(0).ok());
  auto read = shared::zip::read_member(*held.archive, 0, 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "member is encrypted");
}

TEST(ZipReader, Zip64RecordsAreRead) {
  auto big = member("big.bin", 8, zip_test::sample_bytes(5000));
  big.zip64 = true;
  RawZipLayout layout;
  layout.zip64_end = true;
  Held held(build_raw_zip({member("small.txt", 0, "abc"), big}, layout));
  ASSERT_TRUE(held.archive.ok()) << held.archive.error();
  ASSERT_EQ(held.archive->entries().size(), 2u);
  EXPECT_EQ(held.archive->entries()[1].uncompressed_size, 5000u);
  auto bytes = shared::zip::read_member(*held.archive, 1, 5000);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, zip_test::sample_bytes(5000));
}

TEST(ZipReader, HostileDirectoriesAreRefusedWithoutLargeAllocations) {
  const auto one = [] { return std::vector<RawZipEntry>{member("a.txt", 0, "abc")}; };
  const auto with_layout = [&](auto edit) {
    RawZipLayout layout;
    edit(layout);
    return build_raw_zip(one(), layout);
  };
  auto missing_zip64 = member("a.txt", 0, "abc");
  missing_zip64.uncompressed_size = 0xFFFFFFFF;
  std::string cut = build_raw_zip(one());
  cut.erase(40, 20);  // bytes gone from the middle: the end record's offsets point past the directory

  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"not a ZIP", "just some text, no end record at all", "invalid Zip archive: Could not find EOCD"},
      {"empty", "", "Could not find EOCD"},
      {"count larger than the directory holds", with_layout([](auto& l) { l.stated_count = 0xFFFE; }),
       "entry count is larger than the central directory can hold"},
      {"absurd ZIP64 count", with_layout([](auto& l) { l.zip64_end = true; l.stated_count = std::uint64_t{1} << 60; }),
       "entry count is larger than the central directory can hold"},
      {"fewer entries than stated", build_raw_zip({member("a", 0, "1"), member("b", 0, "2")}, {.stated_count = 1}),
       "more entries than stated"},
      {"directory offset outside the file", with_layout([](auto& l) { l.stated_directory_offset = 1u << 30; }),
       "central directory lies outside the archive"},
      {"multi-disk", with_layout([](auto& l) { l.disk_number = 1; }), "multi-disk archives are not supported"},
      {"ZIP64 field missing", build_raw_zip({missing_zip64}), "ZIP64 extra field is missing"},
      {"bytes cut from the middle", cut, "invalid Zip archive"},
  };
  for (const auto& c : cases) {
    Held held(c.bytes);
    ASSERT_FALSE(held.archive.ok()) << c.name;
    EXPECT_TRUE(contains(held.archive.error(), c.error)) << c.name << ": " << held.archive.error();
  }
}

TEST(ZipReader, LocalHeadersAreCheckedForEachEntry) {
  // A fake local header hidden inside the last member's data lets other entries point there.
  std::string fake;
  test_support::put32(fake, 0x04034B50);
  fake.append(26, '\0');
  const auto carrier = member("carrier.bin", 0, fake);

  // Overlap: a second entry whose header lies inside the carrier's data.
  auto first = member("x.txt", 0, "abc");
  std::vector<RawZipEntry> entries = {first, carrier};
  const std::uint64_t fake_offset = 30 + first.name.size() + first.data.size() + 30 + carrier.name.size();
  auto inner = member("inner", 0, "");
  inner.stated_offset = fake_offset;
  entries.push_back(inner);
  Held overlap(build_raw_zip(entries));
  ASSERT_TRUE(overlap.archive.ok()) << overlap.archive.error();
  // The headers themselves are sound (the analysis still lists these names); their data is refused.
  EXPECT_TRUE(overlap.archive->check_local_header(1).ok());
  EXPECT_TRUE(overlap.archive->check_local_header(2).ok());
  auto carrier_read = shared::zip::read_member(*overlap.archive, 1, 1000);
  ASSERT_FALSE(carrier_read.ok());
  EXPECT_EQ(carrier_read.error(), "member overlaps another entry");

  // Two entries with one local header.
  auto twin = member("twin", 0, "abc");
  twin.stated_offset = 0;
  Held shared_header(build_raw_zip({first, twin}));
  ASSERT_TRUE(shared_header.archive.ok());
  for (const std::size_t i : {0, 1}) {
    auto read = shared::zip::read_member(*shared_header.archive, i, 1000);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "member overlaps another entry");
  }

  // A header whose member data would run into the central directory.
  auto runs_on = member("long", 0, std::string(100, 'x'));
  runs_on.stated_offset = 30 + runs_on.name.size() + 100 + 30 + carrier.name.size();
  Held past_end(build_raw_zip({runs_on, carrier}));
  ASSERT_TRUE(past_end.archive.ok());
  auto past = shared::zip::read_member(*past_end.archive, 0, 1000);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "member data runs past the start of the central directory");

  // An offset with no local header signature.
  auto nowhere = member("nowhere", 0, "abc");
  nowhere.stated_offset = 5;
  Held no_signature(build_raw_zip({nowhere}));
  ASSERT_TRUE(no_signature.archive.ok());
  auto sig = no_signature.archive->check_local_header(0);
  ASSERT_FALSE(sig.ok());
  EXPECT_EQ(sig.error(), "local header signature not found");
  EXPECT_FALSE(shared::zip::read_member(*no_signature.archive, 0, 100).ok());
}

TEST(ZipReader, OutputIsCappedAndStatedSizesAndChecksumsHold) {
  // A bomb: 64 MiB of zeros in about 64 KiB, honestly stated.
  const std::string zeros(64u << 20, '\0');
  const auto bomb = member("bomb.bin", 8, zeros);
  auto understated = member("understated.bin", 8, zeros);
  understated.uncompressed_size = 1000;
  auto overstated = member("overstated.txt", 8, "short");
  overstated.uncompressed_size = 6;
  auto bad_crc = member("bad-crc.txt", 8, "checksum");
  bad_crc.crc32 ^= 1;
  auto unsupported = member("ppmd.bin", 0, "abc");
  unsupported.method = 98;

  Held held(build_raw_zip({bomb, understated, overstated, bad_crc, unsupported}));
  ASSERT_TRUE(held.archive.ok()) << held.archive.error();
  const struct {
    std::size_t index;
    std::uint64_t cap;
    const char* error;
  } cases[] = {
      {0, 1u << 20, "member is larger than the output cap of 1048576 bytes"},
      {1, 1u << 30, "member data is longer than its stated size"},
      {2, 1u << 20, "member data is shorter than its stated size"},
      {3, 1u << 20, "CRC-32 mismatch"},
      {4, 1u << 20, "unsupported compression method 98"},
  };
  for (const auto& c : cases) {
    auto bytes = shared::zip::read_member(*held.archive, c.index, c.cap);
    ASSERT_FALSE(bytes.ok()) << c.index;
    EXPECT_EQ(bytes.error(), c.error) << c.index;
  }
  // Within the cap the bomb's stated size is honoured: the prefix reader stops without error.
  auto prefix = shared::zip::read_member_prefix(*held.archive, 0, 1u << 20);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(prefix->size(), 1u << 20);
}

TEST(ZipReader, TruncatedMemberDataIsAnErrorForEveryMethod) {
  const std::string data = zip_test::sample_bytes(50 * 1024);
  for (const std::uint16_t method : {8, 12, 14, 93, 95}) {
    auto e = member("m", method, data);
    e.data.resize(e.data.size() / 2);
    Held held(build_raw_zip({e}));
    ASSERT_TRUE(held.archive.ok());
    auto bytes = shared::zip::read_member(*held.archive, 0, data.size());
    ASSERT_FALSE(bytes.ok()) << "method " << method;
    EXPECT_TRUE(contains(bytes.error(), "ends early") || contains(bytes.error(), "corrupt"))
        << "method " << method << ": " << bytes.error();
  }
}

TEST(ZipReader, ReadsArchivesFromFiles) {
  auto dir = platform::create_private_temp_dir("zip-reader-test-");
  ASSERT_TRUE(dir.ok());
  const auto path = *dir / "a.zip";
  {
    std::ofstream out(path, std::ios::binary);
    out << build_raw_zip({member("a.txt", 8, "file-backed")});
  }
  auto source = shared::zip::open_file_source(path);
  ASSERT_TRUE(source.ok()) << source.error();
  auto archive = Archive::open(*source);
  ASSERT_TRUE(archive.ok()) << archive.error();
  auto bytes = shared::zip::read_member(*archive, 0, 100);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, "file-backed");

  auto missing = shared::zip::open_file_source(*dir / "missing.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "open " + (*dir / "missing.zip").string() + ": No such file or directory");
  std::filesystem::remove_all(*dir);
}

}  // namespace
