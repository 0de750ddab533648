#pragma once
// What the network subcommands share: waiting for a job's one answer as the window does, and
// copying the diagnostics.log lines a run appended into OUTDIR/diagnostics.txt.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "shared/channel.hpp"
#include "shared/file_io.hpp"
#include "subcommand.hpp"
#include "support/diagnostics_log.hpp"

namespace evidence_run {

// The job's answer, or `on_closed` when it ended without one (the window's rule).
template <class T>
T wait_for_answer(shared::Receiver<T>& channel, const T& on_closed) {
  for (;;) {
    if (std::optional<T> message = channel.try_receive()) return std::move(*message);
    if (channel.closed()) return on_closed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Remembers the log's length at construction; write() copies what was appended since.
class DiagnosticsCapture {
 public:
  DiagnosticsCapture() : start_(size_now()) {}

  // Writes OUTDIR/diagnostics.txt and returns the number of lines it holds.
  std::uint64_t write(const std::filesystem::path& outdir) const {
    std::string appended;
    if (auto log = shared::read_whole_file(support::diagnostics_log_path(), std::size_t{1} << 30); log.ok()) {
      appended = log->substr(std::min<std::size_t>(start_, log->size()));
    }
    std::ofstream out(outdir / "diagnostics.txt", std::ios::binary);
    out.write(appended.data(), static_cast<std::streamsize>(appended.size()));
    if (!out) throw Failure("write " + (outdir / "diagnostics.txt").string());
    std::uint64_t lines = 0;
    for (char c : appended) lines += c == '\n' ? 1 : 0;
    return lines;
  }

 private:
  static std::uintmax_t size_now() {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(support::diagnostics_log_path(), ec);
    return ec ? 0 : size;
  }
  std::uintmax_t start_;
};

}  // namespace evidence_run
