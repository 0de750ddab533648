#include "shared/zip/writer.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <sstream>

#include "member_codecs.hpp"
#include "shared/zip/reader.hpp"

namespace {

using shared::zip::DosDateTime;
using shared::zip::Writer;

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s)); }

// Counts what it is given and keeps nothing, for archives too large to hold.
class CountingSink final : public shared::zip::Sink {
 public:
  base::Status<> write(std::span<const std::byte> bytes) override {
    total += bytes.size();
    return base::Done{};
  }
  std::uint64_t total = 0;
};

TEST(ZipWriter, WrittenArchiveReadsBackWithNamesTimeAndContent) {
  const DosDateTime when = shared::zip::dos_time_from_utc({2024, 5, 1, 9, 15, 3});
  const std::string big = zip_test::sample_bytes(1 << 20);
  const std::string unicode_name = "data/01_R\xC3\xA9sum\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D.txt";
  std::ostringstream out;
  shared::zip::StreamSink sink(out);
  Writer writer(sink, when);
  ASSERT_TRUE(writer.add_member("README.txt", bytes_of("read me\r\n")).ok());
  ASSERT_TRUE(writer.add_member("empty.txt", {}).ok());
  ASSERT_TRUE(writer.begin_member(unicode_name).ok());
  // Streamed in uneven pieces.
  for (std::size_t pos = 0; pos < big.size(); pos += 70001) {
    ASSERT_TRUE(writer.write(bytes_of(big.substr(pos, 70001))).ok());
  }
  ASSERT_TRUE(writer.end_member().ok());
  ASSERT_TRUE(writer.finish().ok());
  const std::string archive_bytes = out.str();
  EXPECT_EQ(writer.bytes_written(), archive_bytes.size());

  auto archive = shared::zip::Archive::open(shared::zip::memory_source(bytes_of(archive_bytes)));
  ASSERT_TRUE(archive.ok()) << archive.error();
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), 3u);
  const std::string expected[] = {"read me\r\n", "", big};
  const std::string names[] = {"README.txt", "empty.txt", unicode_name};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_TRUE(entries[i].utf8_name());
    EXPECT_EQ(entries[i].method, 8);
    EXPECT_EQ(entries[i].dos_time, when.time);
    EXPECT_EQ(entries[i].dos_date, when.date);
    auto content = shared::zip::read_member(*archive, i, big.size());
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_TRUE(*content == expected[i]) << names[i];
  }
}

TEST(ZipWriter, DosTimesFromUtcFields) {
  const auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return (std::uint32_t{shared::zip::dos_time_from_utc({y, mo, d, h, mi, s}).date} << 16) |
           shared::zip::dos_time_from_utc({y, mo, d, h, mi, s}).time;
  };
  const std::uint32_t epoch = (std::uint32_t{1u << 5 | 1u} << 16);
  const struct {
    int y, mo, d, h, mi, s;
    std::uint32_t expected;
  } cases[] = {
      {2024, 5, 1, 9, 15, 3, (std::uint32_t{44u << 9 | 5u << 5 | 1u} << 16) | (9u << 11 | 15u << 5 | 1u)},
      {1980, 1, 1, 0, 0, 1, epoch},
      {2107, 12, 31, 23, 59, 59, (std::uint32_t{127u << 9 | 12u << 5 | 31u} << 16) | (23u << 11 | 59u << 5 | 29u)},
      {1979, 12, 31, 23, 59, 59, epoch},
      {2108, 1, 1, 0, 0, 0, epoch},
      {2024, 13, 1, 0, 0, 0, epoch},
  };
  for (const auto& c : cases) EXPECT_EQ(dos(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.y << "-" << c.mo;
}

TEST(ZipWriter, RefusesDuplicateAndMalformedNames) {
  std::ostringstream out;
  shared::zip::StreamSink sink(out);
  Writer writer(sink, {});
  ASSERT_TRUE(writer.add_member("data/00_a.txt", bytes_of("a")).ok());
  auto again = writer.begin_member("data/00_a.txt");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "invalid Zip archive: Duplicate filename: data/00_a.txt");
  EXPECT_FALSE(writer.begin_member("bad\xFF.txt").ok());
  EXPECT_FALSE(writer.begin_member("").ok());
  // A refused name leaves the archive usable.
  ASSERT_TRUE(writer.add_member("data/01_b.txt", bytes_of("b")).ok());
  ASSERT_TRUE(writer.finish().ok());
  auto archive = shared::zip::Archive::open(shared::zip::memory_source(bytes_of(out.str())));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->entries().size(), 2u);
}

TEST(ZipWriter, RefusesMembersAndCountsThatNeedZip64) {
  CountingSink sink;
  {
    Writer writer(sink, {});
    ASSERT_TRUE(writer.begin_member("huge.bin").ok());
    ASSERT_TRUE(writer.write(bytes_of("x")).ok());
    // 4,294,967,295 more bytes would make the member one byte too large. The pages are never
    // touched: the size alone is refused before anything is read.
    const std::size_t rest = 0xFFFFFFFF;
    void* pages = ::mmap(nullptr, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto last = writer.write(std::span(static_cast<const std::byte*>(pages), rest));
    ::munmap(pages, rest);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error(), "Large file option has not been set");
    // The writer stays failed.
    EXPECT_FALSE(writer.finish().ok());
  }
  {
    Writer writer(sink, {});
    base::Status<> last = base::Done{};
    std::size_t members = 0;
    for (; members < 70000 && last.ok(); ++members) last = writer.add_member(std::to_string(members), {});
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(members, 65535u);  // 65,534 members fit; the count field's 0xFFFF would mean ZIP64
    EXPECT_EQ(last.error(), "Large file option has not been set");
  }
}

TEST(ZipWriter, SinkErrorsArePassedThrough) {
  class FullDisk final : public shared::zip::Sink {
   public:
    base::Status<> write(std::span<const std::byte>) override { return base::fail("No space left on device"); }
  } sink;
  Writer writer(sink, {});
  auto started = writer.begin_member("a.txt");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No space left on device");
  EXPECT_FALSE(writer.write(bytes_of("x")).ok());
}

}  // namespace
