#include "attachments/disk_image.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include "finding_lists.hpp"

namespace attachments {
namespace {

using testing::find_titled;
using testing::titles_of;

using shared::Severity;

constexpr std::size_t kBlock = 2048;

struct IsoItem {
  std::string path;  // "DIR/SUB/FILE.EXE;1"; parent directories are listed first
  bool directory = false;
  bool hidden = false;
  std::uint32_t size = 0;
  bool parent_extent = false;  // a directory record pointing back at its parent's own extent
};

struct IsoSpec {
  std::vector<IsoItem> items;
  std::string label = "EVIDENCE";
  std::vector<std::uint8_t> descriptor_types = {1, 255};  // from sector 16
};

void put_both32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    d[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::vector<std::uint8_t> record(std::uint32_t extent, std::uint32_t size, std::uint8_t flags,
                                 const std::string& name) {
  const std::size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
  std::vector<std::uint8_t> r;
  r.push_back(static_cast<std::uint8_t>(length));
  r.resize(length, 0);
  put_both32(r, 2, extent);
  put_both32(r, 10, size);
  r[25] = flags;
  r[32] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 33);
  return r;
}

// An ISO 9660 image laid out from sector 16: the descriptors, then one run of blocks per
// directory; records never cross a block.
std::vector<std::uint8_t> build_iso(const IsoSpec& iso) {
  std::map<std::string, std::vector<const IsoItem*>> children;
  std::vector<std::string> directories{""};
  for (const IsoItem& item : iso.items) {
    const std::size_t slash = item.path.rfind('/');
    children[slash == std::string::npos ? "" : item.path.substr(0, slash)].push_back(&item);
    if (item.directory && !item.parent_extent) directories.push_back(item.path);
  }
  // Blocks each directory needs, then their extents.
  auto name_of = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> records;
  std::map<std::string, std::uint32_t> extent, size;
  const std::uint32_t first = 16 + static_cast<std::uint32_t>(iso.descriptor_types.size());
  std::uint32_t next = first;
  for (const std::string& dir : directories) {
    std::size_t used = 0;
    std::uint32_t blocks = 1;
    const std::size_t self_size = 34;
    used = 2 * self_size;
    for (const IsoItem* child : children[dir]) {
      const std::size_t length = 33 + name_of(child->path).size() + 1;
      if (used + length > kBlock) {
        ++blocks;
        used = 0;
      }
      used += length;
    }
    extent[dir] = next;
    size[dir] = blocks * kBlock;
    next += blocks;
  }
  std::vector<std::uint8_t> d(static_cast<std::size_t>(next) * kBlock + kBlock, 0);
  for (std::size_t i = 0; i < iso.descriptor_types.size(); ++i) {
    const std::size_t at = (16 + i) * kBlock;
    d[at] = iso.descriptor_types[i];
    std::copy_n("CD001", 5, d.begin() + static_cast<std::ptrdiff_t>(at + 1));
    d[at + 6] = 1;
    if (iso.descriptor_types[i] == 1) {
      std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(at + 40), 32, ' ');
      std::copy(iso.label.begin(), iso.label.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 40));
      d[at + 128] = kBlock & 0xFF;
      d[at + 129] = kBlock >> 8;
      const auto root = record(extent[""], size[""], 2, std::string(1, '\0'));
      std::copy(root.begin(), root.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 156));
    }
  }
  for (const std::string& dir : directories) {
    std::size_t at = extent[dir] * kBlock;
    const std::size_t block_end_base = at;
    std::size_t block_end = block_end_base + kBlock;
    auto write = [&](const std::vector<std::uint8_t>& r) {
      if (at + r.size() > block_end) {
        at = block_end;
        block_end += kBlock;
      }
      std::copy(r.begin(), r.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
      at += r.size();
    };
    write(record(extent[dir], size[dir], 2, std::string(1, '\0')));
    write(record(extent[dir], size[dir], 2, std::string(1, '\1')));
    for (const IsoItem* child : children[dir]) {
      const std::uint8_t flags = static_cast<std::uint8_t>((child->directory ? 2 : 0) | (child->hidden ? 1 : 0));
      if (child->parent_extent) {
        write(record(extent[dir], size[dir], flags, name_of(child->path)));
      } else if (child->directory) {
        write(record(extent[child->path], size[child->path], flags, name_of(child->path)));
      } else {
        write(record(0, child->size, flags, name_of(child->path)));
      }
    }
  }
  return d;
}

TEST(DiskImage, SummaryNamesLabelCountsAndShortNames) {
  IsoSpec iso;
  iso.items = {{"README.TXT;1", false, false, 10}, {"DOCS", true}, {"DOCS/A.PDF;1", false, false, 20}};
  const auto findings = list_iso9660_image("x.bin", build_iso(iso));
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Disk image contents listed"});
  EXPECT_TRUE(findings[0].detail.starts_with(
      "Volume \"EVIDENCE\": 2 file(s) and 1 director(ies) recorded in the ISO 9660 tree. Names are as"))
      << findings[0].detail;

  iso.label = std::string(32, ' ');
  EXPECT_TRUE(list_iso9660_image("x.bin", build_iso(iso))[0].detail.starts_with("2 file(s) and 1 director(ies)"));
}

TEST(DiskImage, DescriptorSearchPassesOtherTypesAndStopsAtTheTerminator) {
  IsoSpec supplementary_first;
  supplementary_first.descriptor_types = {2, 1, 255};
  supplementary_first.items = {{"A.TXT;1"}};
  EXPECT_EQ(titles_of(list_iso9660_image("x.bin", build_iso(supplementary_first))),
            std::vector<std::string>{"Disk image contents listed"});

  IsoSpec terminator_first;
  terminator_first.descriptor_types = {255, 1};
  const auto findings = list_iso9660_image("x.bin", build_iso(terminator_first));
  ASSERT_EQ(titles_of(findings), std::vector<std::string>{"Disk image was not examined"});
  EXPECT_EQ(findings[0].severity, Severity::Unexamined);
}

TEST(DiskImage, WithoutADescriptorOnlyADiskImageNameIsReported) {
  const std::vector<std::uint8_t> plain(70'000, 0x41);
  const auto named = list_iso9660_image("image.ISO", plain);
  ASSERT_EQ(titles_of(named), std::vector<std::string>{"Disk image was not examined"});
  EXPECT_TRUE(named[0].detail.starts_with("The attachment is named as a disk image"));
  EXPECT_TRUE(list_iso9660_image("image.zip", plain).empty());
  EXPECT_FALSE(is_named_as_disk_image("image.iso", 65'535));

  // The signature at its offset in a file too short to hold the descriptor: not silently empty.
  std::vector<std::uint8_t> short_image(34'000, 0);
  std::copy_n("CD001", 5, short_image.begin() + 32'769);
  EXPECT_TRUE(has_iso9660_signature(short_image));
  const auto short_findings = list_iso9660_image("x.bin", short_image);
  ASSERT_EQ(titles_of(short_findings), std::vector<std::string>{"Disk image was not examined"});
  EXPECT_TRUE(short_findings[0].detail.starts_with("The attachment carries an ISO 9660 signature"));
}

TEST(DiskImage, CapsStopTheWalkAndAreNamed) {
  IsoSpec many;
  for (int i = 0; i < 12'000; ++i) many.items.push_back({"F" + std::to_string(i) + ".TXT;1"});
  const auto capped = list_iso9660_image("x.bin", build_iso(many));
  const auto* incomplete = find_titled(capped, "Disk image listing is incomplete");
  ASSERT_NE(incomplete, nullptr);
  EXPECT_EQ(incomplete->detail, "The walk stopped early (entry cap), so part of this image was NOT listed.");
  EXPECT_TRUE(capped[0].detail.find("4000 file(s)") != std::string::npos) << capped[0].detail;

  IsoSpec deep;
  std::string path;
  for (int depth = 1; depth <= 10; ++depth) {
    path += (path.empty() ? "" : "/") + std::string("D") + std::to_string(depth);
    deep.items.push_back({path, true});
  }
  const auto deep_findings = list_iso9660_image("x.bin", build_iso(deep));
  // D1 to D9 are listed; D9 sits at depth 9 and is not descended, so D10 is not.
  EXPECT_TRUE(deep_findings[0].detail.find("0 file(s) and 9 director(ies)") != std::string::npos);
  ASSERT_NE(find_titled(deep_findings, "Disk image listing is incomplete"), nullptr);
  EXPECT_EQ(find_titled(deep_findings, "Disk image listing is incomplete")->detail,
            "The walk stopped early (depth cap), so part of this image was NOT listed.");
}

TEST(DiskImage, DirectoryPointingAtItsParentIsListedNotWalked) {
  IsoSpec loop;
  loop.items = {{"SUB", true}, {"SUB/AGAIN", true, false, 0, true}, {"SUB/F.TXT;1"}};
  const auto findings = list_iso9660_image("x.bin", build_iso(loop));
  EXPECT_EQ(titles_of(findings), std::vector<std::string>{"Disk image contents listed"});
  EXPECT_TRUE(findings[0].detail.find("1 file(s) and 2 director(ies)") != std::string::npos);
}

TEST(DiskImage, DirectoryDataPastTheEndIsReported) {
  IsoSpec iso;
  iso.items = {{"SUB", true}, {"SUB/F.TXT;1"}};
  auto bytes = build_iso(iso);
  // Drop the last directory block and the spare block after it.
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(2 * kBlock), bytes.end());
  const auto findings = list_iso9660_image("x.bin", bytes);
  const auto* incomplete = find_titled(findings, "Disk image listing is incomplete");
  ASSERT_NE(incomplete, nullptr);
  EXPECT_TRUE(incomplete->detail.find("directory data past the end of the image") != std::string::npos);
}

TEST(DiskImage, ExecutablesAutorunAndHiddenEntries) {
  IsoSpec iso;
  iso.items.push_back({"AUTORUN.INF;1", false, true, 40});
  for (int i = 0; i < 20; ++i) iso.items.push_back({"SETUP" + std::to_string(i) + ".EXE;1", false, false, 100u + i});
  iso.items.push_back({"LIB", true, true});
  const auto findings = list_iso9660_image("x.bin", build_iso(iso));
  EXPECT_EQ(titles_of(findings), (std::vector<std::string>{"Disk image contents listed", "Executable inside the disk image",
                                                        "autorun.inf in the disk image",
                                                        "Hidden entries in the disk image"}));
  const shared::Finding* executables = &findings[1];
  EXPECT_EQ(executables->severity, Severity::Critical);
  EXPECT_TRUE(executables->detail.starts_with(
      "Mounting the image puts these one double-click from running: SETUP0.EXE (100 bytes), SETUP1.EXE (101 bytes), "))
      << executables->detail;
  EXPECT_TRUE(executables->detail.ends_with("SETUP11.EXE (111 bytes) and 8 more NOT named here."))
      << executables->detail;
  EXPECT_EQ(findings[3].detail,
            "2 entr(ies) carry the hidden flag and would not be shown by default.");
}

}  // namespace
}  // namespace attachments
