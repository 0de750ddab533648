#include "support/plain_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace test_support {

std::size_t plain_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<char> buffer(4u << 20);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

}  // namespace test_support
