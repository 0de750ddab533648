// The compound-file writer: what it builds is read back by our reader with its structure checks, each
// storage's sibling tree is a valid red-black tree in sibling order, and bad paths are refused.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attachments/compound_file_reader.hpp"
#include "attachments/compound_file_writer.hpp"

namespace attachments::cfb {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// The directory entries of a built file, by directory id.
std::vector<DirectoryEntry> directory_of(const std::vector<std::uint8_t>& file) {
  const Header header = decode_header(file).value();
  std::vector<DirectoryEntry> out;
  std::uint32_t sector = header.first_directory_sector;
  for (std::uint32_t k = 0; k < header.directory_sectors; ++k, ++sector) {  // the writer lays them out in a run
    for (std::size_t e = 0; e < 32; ++e) {
      const std::size_t at = (sector + 1) * 4096 + e * kDirectoryEntrySize;
      out.push_back(decode_directory_entry(std::span<const std::uint8_t, kDirectoryEntrySize>(file.data() + at, kDirectoryEntrySize)));
    }
  }
  return out;
}

// The black height of the sibling tree under `id`, or -1 when it breaks a red-black rule or the
// sibling order.
int check_tree(const std::vector<DirectoryEntry>& dir, std::uint32_t id, bool parent_red, const DirectoryEntry* low,
               const DirectoryEntry* high) {
  if (id == kNoStream) return 1;
  const DirectoryEntry& e = dir[id];
  const bool red = e.color == Color::Red;
  if (red && parent_red) return -1;
  if ((low && compare_entry_names(*low, e) >= 0) || (high && compare_entry_names(e, *high) >= 0)) return -1;
  const int left = check_tree(dir, e.left, red, low, &e);
  const int right = check_tree(dir, e.right, red, &e, high);
  if (left < 0 || left != right) return -1;
  return left + (red ? 0 : 1);
}

TEST(CompoundFileWriter, StreamsOfEverySizeClassReadBack) {
  CompoundFileWriter writer;
  const std::vector<std::size_t> sizes{0, 1, 63, 64, 4095, 4096, 4097, 70000};
  ASSERT_TRUE(writer.create_storage("/inner").ok());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(writer.create_stream("/s" + std::to_string(sizes[i]), pattern(sizes[i], static_cast<std::uint8_t>(i))).ok());
  }
  ASSERT_TRUE(writer.create_stream("/inner/deep", pattern(5, 9)).ok());
  auto built = writer.build();
  ASSERT_TRUE(built.ok()) << built.error();
  const std::vector<std::uint8_t>& file = *built;

  const Header header = decode_header(file).value();
  EXPECT_EQ(header.major_version, 4);
  EXPECT_EQ(header.sector_shift, 12);
  EXPECT_EQ(header.mini_stream_cutoff, 4096u);
  EXPECT_EQ(file.size() % 4096, 0u);
  auto reader = CompoundFileReader::open(file);
  ASSERT_TRUE(reader.ok()) << reader.error();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < reader->entry_count(); ++i) paths.push_back(reader->path(i));
  EXPECT_EQ(paths.size(), sizes.size() + 3);

  // Small streams lie in the mini stream (the root's stream, 64-byte units), the rest in whole sectors
  // chained through the FAT.
  const std::vector<DirectoryEntry> dir = directory_of(file);
  const auto fat_entry = [&](std::uint32_t sector) {
    const std::uint32_t fat_sector = header.difat[sector / 1024];
    return u32(file, (fat_sector + 1) * 4096 + (sector % 1024) * 4);
  };
  const auto mini_fat_entry = [&](std::uint32_t mini) {
    return u32(file, (header.first_mini_fat_sector + 1) * 4096 + mini * 4);
  };
  const auto sector_chain = [&](std::uint32_t first, const std::function<std::uint32_t(std::uint32_t)>& next) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t s = first; s != kEndOfChain && chain.size() < 100; s = next(s)) chain.push_back(s);
    return chain;
  };
  const std::vector<std::uint32_t> root_chain = sector_chain(dir[0].start_sector, fat_entry);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const DirectoryEntry& e = dir[i + 2];  // the root, "inner", then the streams in creation order
    ASSERT_EQ(e.name_utf8(), "s" + std::to_string(sizes[i]));
    ASSERT_EQ(e.stream_size, sizes[i]);
    const std::vector<std::uint8_t> expected = pattern(sizes[i], static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> read;
    if (sizes[i] == 0) {
      EXPECT_EQ(e.start_sector, kEndOfChain);
    } else if (sizes[i] < 4096) {
      for (const std::uint32_t mini : sector_chain(e.start_sector, mini_fat_entry)) {
        const std::size_t offset = std::size_t{mini} * 64;
        const std::size_t at = (root_chain[offset / 4096] + 1) * 4096 + offset % 4096;
        read.insert(read.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 64));
      }
    } else {
      for (const std::uint32_t s : sector_chain(e.start_sector, fat_entry)) {
        read.insert(read.end(), file.begin() + static_cast<std::ptrdiff_t>((s + 1) * 4096),
                    file.begin() + static_cast<std::ptrdiff_t>((s + 2) * 4096));
      }
    }
    read.resize(sizes[i]);
    EXPECT_EQ(read, expected);
  }
}

TEST(CompoundFileWriter, SiblingTreesAreRedBlackInSiblingOrder) {
  for (const std::size_t count : {1u, 2u, 3u, 4u, 7u, 8u, 15u, 16u, 31u, 40u, 100u}) {
    SCOPED_TRACE(count);
    CompoundFileWriter writer;
    // Names of mixed length and letter case, created out of sibling order.
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (i % 2 ? "b" : "A") + std::string(i % 5, 'x') + std::to_string(count - i);
      ASSERT_TRUE(writer.create_stream("/" + name, {}).ok());
    }
    const std::vector<DirectoryEntry> dir = directory_of(writer.build().value());
    ASSERT_NE(dir[0].child, kNoStream);
    EXPECT_EQ(dir[dir[0].child].color, Color::Black);
    EXPECT_GT(check_tree(dir, dir[0].child, false, nullptr, nullptr), 0);
  }
}

TEST(CompoundFileWriter, RefusesBadPaths) {
  CompoundFileWriter writer;
  ASSERT_TRUE(writer.create_storage("/store").ok());
  ASSERT_TRUE(writer.create_stream("/store/Data", {1}).ok());
  const struct {
    std::string path;
    bool storage;
  } cases[] = {
      {"relative", false},
      {"/", true},
      {"/missing/x", false},
      {"/store/data", false},           // names compare without letter case
      {"/store/Data/x", false},         // a stream holds nothing
      {"/" + std::string(32, 'n'), true},  // over 31 UTF-16 code units
      {"/a//b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(c.storage ? writer.create_storage(c.path).ok() : writer.create_stream(c.path, {}).ok());
  }
  EXPECT_TRUE(writer.create_stream("/" + std::string(31, 'n'), {}).ok());
}

}  // namespace
}  // namespace attachments::cfb
