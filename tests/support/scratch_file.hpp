#pragma once
// A file written into the temporary folder for a benchmark or a test, removed when it goes away.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/folders.hpp"

namespace test_support {

class ScratchFile {
 public:
  ScratchFile(const std::string& name, std::span<const std::uint8_t> bytes)
      : path_(platform::temp_dir() / (name + "-" + std::to_string(::getpid()))), size_(bytes.size()) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::size_t size_;
};

}  // namespace test_support
