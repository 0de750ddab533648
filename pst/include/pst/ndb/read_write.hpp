#pragma once
// Byte streams the node database reads from and writes to, and little-endian field access.
// A source and a sink each keep a position; seeking moves it to an absolute file offset.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "pst/errors.hpp"

namespace pst {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buffer.size() bytes; 0 at the end of the stream.
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  virtual IoStatus seek(std::uint64_t offset) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes` or fails.
  virtual IoStatus write(std::span<const std::uint8_t> bytes) = 0;
  virtual IoStatus seek(std::uint64_t offset) = 0;
  virtual IoStatus flush() = 0;
};

// Fills `buffer` completely; a stream that ends first gives the unexpected-end-of-file error.
IoStatus read_exact(ByteSource& source, std::span<std::uint8_t> buffer);

// A source over bytes held in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override;
  IoStatus seek(std::uint64_t offset) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// A sink that writes into a growable byte vector at its position.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  IoStatus write(std::span<const std::uint8_t> bytes) override;
  IoStatus seek(std::uint64_t offset) override;
  IoStatus flush() override { return base::Done{}; }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::uint64_t position_ = 0;
};

// An existing file opened read-only, unbuffered.
IoResult<std::unique_ptr<ByteSource>> open_file_reader(const std::filesystem::path& path);
// An existing file opened for writing without creating or truncating it, behind an 8,192-byte
// buffer; seeking writes out what the buffer holds first, and so does destroying it (errors there
// are dropped).
IoResult<std::unique_ptr<ByteSink>> open_buffered_file_writer(const std::filesystem::path& path);
// Creates `path`, which must not exist yet, and opens it for writing behind the same buffer.
IoResult<std::unique_ptr<ByteSink>> create_buffered_file_writer(const std::filesystem::path& path);
// Creates `path`, which must not exist yet, and writes `bytes` to it. A write failure leaves the
// partly written file in place.
IoStatus write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

inline std::uint16_t load_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t load_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint64_t load_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{load_u32(b, at)} | (std::uint64_t{load_u32(b, at + 4)} << 32);
}
inline void store_u16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_u64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace pst
