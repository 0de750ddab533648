#pragma once
// Running the real tools that make fixtures (compilers, archivers, image writers) and reading
// what they wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

namespace attachments::interop {

// Runs the program and fails the test (returning its output all the same) unless it exits with 0.
inline platform::ProcessOutput run_tool(const std::filesystem::path& program, std::vector<std::string> arguments) {
  auto output = test_support::run_tool(program, std::move(arguments), std::chrono::minutes(5));
  EXPECT_EQ(output.exit_code, 0) << program << ": " << output.standard_error;
  return output;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace attachments::interop
