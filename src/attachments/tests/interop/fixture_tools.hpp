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

#include "platform/process.hpp"

namespace attachments::interop {

// Runs the program and fails the test (returning its output all the same) unless it exits with 0.
inline platform::ProcessOutput run_tool(const std::filesystem::path& program, std::vector<std::string> arguments) {
  platform::ProcessRequest request{program, std::move(arguments)};
  request.timeout = std::chrono::minutes(5);
  auto output = platform::run_process(request);
  if (!output) {
    ADD_FAILURE() << program << ": " << output.error();
    return {};
  }
  EXPECT_EQ(output->exit_code, 0) << program << ": " << output->standard_error;
  return *output;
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
