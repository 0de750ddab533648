#pragma once
// The process's resident memory from /proc/self/status, in KiB: RssAnon, the memory the process
// itself allocated and touched, leaving out mapped files and the page cache; and VmHWM, the peak of
// everything resident (mapped file pages included) since the start or the last reset.

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

inline std::uint64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

inline std::uint64_t resident_anonymous_kib() { return status_kib("RssAnon:"); }
inline std::uint64_t peak_resident_kib() { return status_kib("VmHWM:"); }

// Starts a new peak from what is resident now.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace test_support
