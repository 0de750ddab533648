#include "platform/evidence_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <vector>

#include "platform/folders.hpp"

namespace {

namespace fs = std::filesystem;

class EvidenceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::create_private_temp_dir("tarnwick-evidence-");
    ASSERT_TRUE(made.ok());
    dir_ = *made;
    path_ = dir_ / "a.nsf";
    std::ofstream(path_, std::ios::binary) << std::string("\x1A\x00\x00\x04", 4) << std::string(1000, 'x');
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file of `size` bytes whose byte i is i mod 251, so that misplaced reads show.
  fs::path write_counting_file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_, path_;
};

TEST_F(EvidenceFile, StartSizeAndWholeFile) {
  EXPECT_EQ(platform::file_size_on_disk(path_), 1004u);
  const auto start = platform::read_file_start(path_, 6);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(*start, (std::vector<std::uint8_t>{0x1A, 0x00, 0x00, 0x04, 'x', 'x'}));
  EXPECT_EQ(platform::read_file_start(path_, 65536)->size(), 1004u);

  // Every file is mapped, on any mount, and checks as unchanged while nothing touches it.
  const auto whole = platform::load_file_bytes(path_);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE((*whole)->mapped());
  EXPECT_EQ((*whole)->bytes().size(), 1004u);
  EXPECT_EQ((*whole)->bytes()[3], 0x04);
  EXPECT_FALSE((*whole)->changed_while_open());
  EXPECT_TRUE((*whole)->check_unchanged().ok());

  // An empty file cannot be mapped and is held as an empty copy.
  std::ofstream(dir_ / "empty.nsf", std::ios::binary).flush();
  const auto empty = platform::load_file_bytes(dir_ / "empty.nsf");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->bytes().empty());
  EXPECT_TRUE((*empty)->check_unchanged().ok());
}

// Streaming reads give exactly the mapped bytes, for the file and for an in-memory copy, across
// buffer boundaries, from any start, clamped to the end.
TEST_F(EvidenceFile, StreamingReadsMatchTheMappedBytes) {
  const std::size_t size = 3 * 4096 + 17;
  const fs::path path = write_counting_file("count.nsf", size);
  const auto loaded = platform::load_file_bytes(path);
  ASSERT_TRUE(loaded.ok());
  const auto span = (*loaded)->bytes();
  const auto copy = platform::make_file_bytes(std::vector<std::uint8_t>(span.begin(), span.end()));

  struct Case {
    std::uint64_t begin, end;
    std::size_t buffer;
  };
  for (const auto* file : {loaded->get(), copy.get()}) {
    for (const Case& c : {Case{0, size, 4096}, Case{5, size, 1000}, Case{100, 200, 7}, Case{size - 3, size + 50, 64},
                          Case{size, size + 1, 64}, Case{0, size, 0}}) {
      std::vector<std::uint8_t> buffer(c.buffer);
      std::vector<std::uint8_t> got;
      std::uint64_t next = c.begin;
      const auto streamed = platform::stream_file_bytes(*file, c.begin, c.end, buffer,
                                                        [&](std::uint64_t offset, std::span<const std::uint8_t> piece) {
                                                          EXPECT_EQ(offset, next);
                                                          next += piece.size();
                                                          got.insert(got.end(), piece.begin(), piece.end());
                                                          return true;
                                                        });
      ASSERT_TRUE(streamed.ok());
      const std::uint64_t end = std::min<std::uint64_t>(c.end, size);
      const std::uint64_t begin = std::min<std::uint64_t>(c.begin, end);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), span.begin() + static_cast<std::ptrdiff_t>(begin),
                             span.begin() + static_cast<std::ptrdiff_t>(end)))
          << c.begin << ".." << c.end;
      EXPECT_EQ(got.size(), end - begin);
    }
  }
  // Returning false stops the stream after the first piece.
  std::vector<std::uint8_t> buffer(1024);
  int pieces = 0;
  ASSERT_TRUE(platform::stream_file_bytes(**loaded, 0, size, buffer, [&](auto, auto) { return ++pieces < 1; }).ok());
  EXPECT_EQ(pieces, 1);
}

// The open's load: up to the snapshot limit one copy holding the file's bytes, read-only; one byte
// more and the file is mapped. The large files are sparse, so they cost no disk.
TEST_F(EvidenceFile, EvidenceUpToTheSnapshotLimitIsACopy) {
  struct Case {
    std::uint64_t size;
    bool mapped;
  };
  for (const Case& c : {Case{0, false}, Case{3 * 4096 + 17, false}, Case{platform::kSnapshotLimitBytes, false},
                        Case{platform::kSnapshotLimitBytes + 1, true}}) {
    const fs::path path = write_counting_file("evidence.nsf", static_cast<std::size_t>(std::min<std::uint64_t>(c.size, 4096)));
    fs::resize_file(path, c.size);
    const auto loaded = platform::load_evidence_bytes(path);
    ASSERT_TRUE(loaded.ok()) << c.size;
    const auto bytes = (*loaded)->bytes();
    EXPECT_EQ((*loaded)->mapped(), c.mapped) << c.size;
    ASSERT_EQ(bytes.size(), c.size);
    if (c.size > 4096) {
      for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], i % 251) << c.size << " " << i;
      EXPECT_EQ(bytes[c.size / 2], 0) << c.size;
      EXPECT_EQ(bytes[c.size - 1], 0) << c.size;
    }
    EXPECT_TRUE((*loaded)->check_unchanged().ok()) << c.size;
  }
  // The copy is read-only: a write to it ends the process.
  const fs::path path = write_counting_file("evidence.nsf", 4096);
  const auto copy = platform::load_evidence_bytes(path);
  ASSERT_TRUE(copy.ok());
  EXPECT_DEATH(*const_cast<std::uint8_t*>((*copy)->bytes().data()) = 1, "");
}

// The file changes after the open: a copy streams the bytes it holds, not the file's new ones, and
// the change is still reported.
TEST_F(EvidenceFile, ACopyStreamsWhatItHoldsAfterTheFileChanges) {
  const fs::path path = write_counting_file("copied.nsf", 3 * 4096);
  const auto loaded = platform::load_evidence_bytes(path);
  ASSERT_TRUE(loaded.ok());
  ASSERT_FALSE((*loaded)->mapped());
  const int other = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "yyyy", 4, 5000), 4);
  ASSERT_EQ(::ftruncate(other, 6000), 0);
  ::close(other);
  std::vector<std::uint8_t> buffer(1000), streamed;
  ASSERT_TRUE(platform::stream_file_bytes(**loaded, 0, 3 * 4096, buffer, [&](auto, std::span<const std::uint8_t> piece) {
                streamed.insert(streamed.end(), piece.begin(), piece.end());
                return true;
              }).ok());
  ASSERT_EQ(streamed.size(), 3u * 4096);
  for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_EQ(streamed[i], i % 251) << i;
  EXPECT_FALSE((*loaded)->check_unchanged().ok());
}

// Another process truncates the mapped file: a read past the new end through the mapping neither
// crashes nor reads stale data (the pages read as zeros), and the evidence counts as changed.
TEST_F(EvidenceFile, TruncatedWhileMappedReadsZerosAndIsRefused) {
  const std::size_t size = 16 * 4096;
  const fs::path path = write_counting_file("shrinks.nsf", size);
  const auto loaded = platform::load_file_bytes(path);
  ASSERT_TRUE(loaded.ok());
  const auto bytes = (*loaded)->bytes();
  EXPECT_EQ(bytes[4 * 4096 + 1], (4 * 4096 + 1) % 251);

  const int other = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ftruncate(other, 4096), 0);
  ::close(other);

  EXPECT_EQ(bytes[100], 100 % 251);  // the page still inside the file reads as before
  volatile const std::uint8_t* past_end = bytes.data() + 8 * 4096 + 5;
  EXPECT_EQ(*past_end, 0);
  EXPECT_EQ(bytes[size - 1], 0);  // every page after the fault was replaced
  EXPECT_TRUE((*loaded)->changed_while_open());
  const auto check = (*loaded)->check_unchanged();
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), "evidence file changed since it was opened (size 65536 -> 4096 bytes); open it again");

  // A streaming read past the new end is an error, not a short success.
  std::vector<std::uint8_t> buffer(8192);
  const auto streamed = platform::stream_file_bytes(**loaded, 0, size, buffer, [](auto, auto) { return true; });
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), "evidence file changed while open: it now ends at byte 4096 of 65536; open it again");
}

// The same size, one byte and the modification time changed: refused although no read faulted.
TEST_F(EvidenceFile, ChangedByteAndTimeAreRefused) {
  const auto loaded = platform::load_file_bytes(path_);
  ASSERT_TRUE(loaded.ok());
  const int other = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "y", 1, 500), 1);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::futimens(other, times), 0);
  ::close(other);

  EXPECT_FALSE((*loaded)->changed_while_open());
  const auto check = (*loaded)->check_unchanged();
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), "evidence file changed since it was opened (modification time differs); open it again");
  EXPECT_TRUE((*loaded)->changed_while_open());
}

// The guard answers faults inside evidence mappings only: a fault in any other mapping of a
// shrunken file still ends the process.
TEST_F(EvidenceFile, FaultOutsideEvidenceMappingsStillCrashes) {
  const auto guarded = platform::load_file_bytes(path_);  // installs the guard
  ASSERT_TRUE(guarded.ok());
  const fs::path path = write_counting_file("other.bin", 4 * 4096);
  EXPECT_DEATH(
      {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* base = ::mmap(nullptr, 4 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        if (::ftruncate(fd, 0) != 0) std::abort();
        volatile const std::uint8_t* page = static_cast<const std::uint8_t*>(base) + 2 * 4096;
        std::fprintf(stderr, "%d\n", *page);
      },
      "");
}

TEST_F(EvidenceFile, MissingFileGivesTheSystemError) {
  EXPECT_FALSE(platform::file_size_on_disk(dir_ / "none.nsf"));
  const auto start = platform::read_file_start(dir_ / "none.nsf", 64);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), "No such file or directory");
  EXPECT_FALSE(platform::load_file_bytes(dir_ / "none.nsf").ok());
  EXPECT_EQ(platform::read_file_start(dir_, 64).error(), "Is a directory");
  EXPECT_FALSE(platform::load_file_bytes(dir_).ok());
}

TEST_F(EvidenceFile, PipesAndDevicesAreRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "pipe.nsf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::read_file_start(fifo, 64).error(), "not a regular file");
  EXPECT_EQ(platform::load_file_bytes("/dev/zero").error(), "not a regular file");
}

}  // namespace
