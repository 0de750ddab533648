#pragma once
// Random-access bytes for the ZIP reader: an archive held in memory (an attachment) or a file
// read in pieces (a container on disk), so that neither is ever read whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace shared::zip {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; fails when the range is not wholly inside the source.
  virtual base::Status<> read_at(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// Bytes the caller keeps alive for as long as the source (and any archive over it) is used.
std::shared_ptr<const Source> memory_source(std::span<const std::byte> bytes);

// A file opened read-only; its size is taken once when it is opened. Fails with
// "open {path}: {system error}".
base::Result<std::shared_ptr<const Source>> open_file_source(const std::filesystem::path& path);

}  // namespace shared::zip
