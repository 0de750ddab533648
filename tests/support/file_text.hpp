#pragma once
// The whole of a file a test checks, read by the library's own reader. A file that cannot be read
// ends the test with an exception.

#include <filesystem>
#include <string>

#include "shared/file_io.hpp"

namespace test_support {

inline std::string read_file_text(const std::filesystem::path& path) {
  return shared::read_whole_file(path, std::size_t{1} << 30).value();
}

}  // namespace test_support
