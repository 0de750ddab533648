// Appends numbered entries to one evidence's custody log, for tests that run several writers at
// once: custody_append_probe <evidence sha256> <tag> <count>. Prints the write-failure count.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "custody/chain_log.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: custody_append_probe <evidence sha256> <tag> <count>\n");
    return 2;
  }
  custody::CustodyLog log = custody::make_custody_log(argv[2]);
  custody::bind_custody_log(log, argv[1], "/evidence/probe.nsf");
  const long count = std::strtol(argv[3], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    custody::append_custody_entry(log, "2026-01-01T00:00:00.000Z", "PROBE", argv[2], std::to_string(i));
  }
  std::printf("%llu\n", static_cast<unsigned long long>(log.write_failures));
  return log.write_failures == 0 ? 0 : 1;
}
