#include "pst/ndb/read_write.hpp"

#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace pst {

IoStatus read_exact(ByteSource& source, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = source.read(buffer.subspan(done));
    if (!got.ok()) return base::fail(got.take_error());
    if (*got == 0) return base::fail(unexpected_eof());
    done += *got;
  }
  return base::Done{};
}

IoResult<std::size_t> MemorySource::read(std::span<std::uint8_t> buffer) {
  if (position_ >= bytes_.size()) return std::size_t{0};
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - position_);
  std::memcpy(buffer.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

IoStatus MemorySource::seek(std::uint64_t offset) {
  position_ = offset;
  return base::Done{};
}

IoStatus MemorySink::write(std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = position_ + bytes.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
  return base::Done{};
}

IoStatus MemorySink::seek(std::uint64_t offset) {
  position_ = offset;
  return base::Done{};
}

namespace {

IoStatus write_fully(int fd, std::span<const std::uint8_t> bytes) {
  if (!platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return base::fail(os_io_error(errno));
  }
  return base::Done{};
}

IoStatus seek_fd(int fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return base::fail(os_io_error(errno));
  return base::Done{};
}

class FileReader final : public ByteSource {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return base::fail(os_io_error(errno));
    }
  }
  IoStatus seek(std::uint64_t offset) override { return seek_fd(fd_.get(), offset); }

 private:
  platform::UniqueFd fd_;
};

class BufferedFileWriter final : public ByteSink {
 public:
  explicit BufferedFileWriter(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
  ~BufferedFileWriter() override { (void)flush(); }
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  IoStatus write(std::span<const std::uint8_t> bytes) override {
    if (buffer_.size() + bytes.size() > kCapacity) {
      if (auto flushed = flush(); !flushed.ok()) return flushed;
    }
    if (bytes.size() >= kCapacity) return write_fully(fd_.get(), bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return base::Done{};
  }
  IoStatus seek(std::uint64_t offset) override {
    if (auto flushed = flush(); !flushed.ok()) return flushed;
    return seek_fd(fd_.get(), offset);
  }
  IoStatus flush() override {
    if (buffer_.empty()) return base::Done{};
    auto written = write_fully(fd_.get(), buffer_);
    buffer_.clear();
    return written;
  }

 private:
  static constexpr std::size_t kCapacity = 8192;
  platform::UniqueFd fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

IoResult<std::unique_ptr<ByteSource>> open_file_reader(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(os_io_error(errno));
  return std::unique_ptr<ByteSource>(std::make_unique<FileReader>(fd));
}

IoResult<std::unique_ptr<ByteSink>> open_buffered_file_writer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(os_io_error(errno));
  return std::unique_ptr<ByteSink>(std::make_unique<BufferedFileWriter>(fd));
}

IoResult<std::unique_ptr<ByteSink>> create_buffered_file_writer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(os_io_error(errno));
  return std::unique_ptr<ByteSink>(std::make_unique<BufferedFileWriter>(fd));
}

IoStatus write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::fail(os_io_error(errno));
  return write_fully(fd.get(), bytes);
}

}  // namespace pst
