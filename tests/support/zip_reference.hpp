#pragma once
// Info-ZIP's `zip -6` of one file, run under GNU time: the reference that ZIP and container
// benchmarks compare their time and memory with.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace test_support {

struct ZipReference {
  double peak_rss_mib = 0;         // zip's own peak resident set
  double cpu_seconds = 0;          // zip's user and system time
  std::uint64_t archive_bytes = 0;  // the archive it wrote
};

// Writes `output` (replacing it) from `input` alone, stored without its folder.
inline base::Result<ZipReference> run_zip_minus_6(const std::filesystem::path& input, const std::filesystem::path& output) {
  std::error_code ec;
  std::filesystem::remove(output, ec);
  platform::ProcessRequest request{"/usr/bin/time", {"-f", "%U %S %M", "/usr/bin/zip", "-6", "-q", "-j", output.string(), input.string()}};
  const auto run = platform::run_process(request);
  if (!run.ok()) return base::fail(run.error());
  if (run->exit_code != 0) return base::fail("zip failed: " + run->standard_error);
  // GNU time writes user seconds, system seconds and the peak resident set in KiB as the last
  // line of the error output.
  const std::string& errors = run->standard_error;
  const std::size_t last = errors.find_last_of('\n', errors.size() >= 2 ? errors.size() - 2 : 0);
  std::istringstream fields(errors.substr(last == std::string::npos ? 0 : last + 1));
  double user = 0, system = 0, peak_kib = 0;
  fields >> user >> system >> peak_kib;
  ZipReference reference;
  reference.cpu_seconds = user + system;
  reference.peak_rss_mib = peak_kib / 1024.0;
  reference.archive_bytes = std::filesystem::file_size(output, ec);
  return reference;
}

}  // namespace test_support
