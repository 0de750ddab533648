#pragma once
// Reading an evidence file without ever writing it: its size, its first bytes, and the whole file
// held read-only, either copied into memory or mapped.
//
// A mapping of a file that another process truncates faults (SIGBUS) on the next touch of a page
// past the new end. A mapping is therefore made only of a file on a read-only mount, where nothing
// can shrink it; every other file is copied into memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The whole file, read-only for as long as it lives.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
  // True when the bytes are a mapping of the file rather than a copy.
  virtual bool mapped() const = 0;
};

// The size the file system reports, or none.
std::optional<std::uint64_t> file_size_on_disk(const std::filesystem::path& path);

// Up to `max_bytes` from the start of the file; fewer when the file is shorter.
base::Result<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& path, std::size_t max_bytes);

// The whole file. Files longer than `map_above` bytes are mapped when mapping is safe (see above)
// and possible; otherwise, and for every smaller file, the bytes are copied into memory.
base::Result<std::shared_ptr<const FileBytes>> load_file_bytes(const std::filesystem::path& path,
                                                               std::uint64_t map_above);

// A copy held in memory, for bytes that never came from a file.
std::shared_ptr<const FileBytes> make_file_bytes(std::vector<std::uint8_t> bytes);

}  // namespace platform
