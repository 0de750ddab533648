#pragma once
// The whole of a file a test checks, read by the library's own reader (a file that cannot be read
// ends the test with an exception), and the bytes of a fixture written to a file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "shared/file_io.hpp"

namespace test_support {

inline std::string read_file_text(const std::filesystem::path& path) {
  return shared::read_whole_file(path, std::size_t{1} << 30).value();
}

// Writes `bytes` to `path`, replacing what was there, and returns the path.
inline std::filesystem::path write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace test_support
