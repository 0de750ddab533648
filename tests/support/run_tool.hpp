#pragma once
// Runs an independent program (an oracle or a fixture maker) for a test: absolute path, argument
// vector, no shell. A program that cannot be started fails the test and yields an empty output.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace test_support {

inline platform::ProcessOutput run_tool(const std::filesystem::path& program, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
  platform::ProcessRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  request.timeout = timeout;
  auto out = platform::run_process(request);
  if (!out.ok()) {
    ADD_FAILURE() << program << ": " << out.error();
    return {};
  }
  return std::move(*out);
}

}  // namespace test_support
