#pragma once
// The process's anonymous resident memory (RssAnon in /proc/self/status), in KiB: the memory the
// process itself allocated and touched, leaving out mapped files and the page cache.

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

inline std::uint64_t resident_anonymous_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

}  // namespace test_support
