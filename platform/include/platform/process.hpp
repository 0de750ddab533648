#pragma once
// Starting an external program: an absolute path and an argument vector, never a shell.
// Standard input is the null device; standard output and error are captured.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

struct ProcessRequest {
  std::filesystem::path program;         // must be absolute
  std::vector<std::string> arguments;    // without the program name
  std::size_t max_output_bytes = 64u << 20;  // per stream; more is read and dropped
  std::optional<std::chrono::milliseconds> timeout;  // the process is killed when it runs longer
  // When set, standard output is written to this descriptor instead of being captured, and output
  // beyond max_output_bytes, or a write to it that fails, kills the process (output_truncated is
  // then set).
  int standard_output_fd = -1;
};

struct ProcessOutput {
  int exit_code = -1;          // the exit status, or -1 when ended by a signal
  std::optional<int> signal;   // the signal that ended it
  bool timed_out = false;
  bool output_truncated = false;
  std::string standard_output;
  std::string standard_error;
};

// Runs the program to its end. Fails when the path is not absolute or it cannot be started.
base::Result<ProcessOutput> run_process(const ProcessRequest& request);

}  // namespace platform
