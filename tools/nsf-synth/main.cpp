// nsf-synth NOTES RECORD_BYTES OUT: writes a synthetic ODS 43 database of NOTES documents with
// records of RECORD_BYTES bytes each, the same file the open benchmark builds, so that it can be
// made and examined outside the benchmark. Prints its size in bytes.

#include <fcntl.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/file_descriptor.hpp"
#include "support/nsf_image.hpp"

namespace {

bool parse(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t notes = 0, record_bytes = 0;
  if (argc != 4 || !parse(argv[1], notes) || !parse(argv[2], record_bytes) || record_bytes < 100 ||
      record_bytes > 60'000 || notes == 0 || notes > 100'000'000) {
    std::fputs("usage: nsf-synth NOTES RECORD_BYTES OUT   (NOTES >= 1, 100 <= RECORD_BYTES <= 60000)\n", stderr);
    return 2;
  }
  const std::vector<std::uint8_t> image =
      test_support::build_synthetic_database(static_cast<std::size_t>(notes), static_cast<std::uint32_t>(record_bytes));
  const platform::UniqueFd out(::open(argv[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) {
    std::fprintf(stderr, "nsf-synth: %s: %s\n", argv[3], platform::errno_text(errno).c_str());
    return 1;
  }
  if (!platform::write_all(out.get(), std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))) {
    std::fprintf(stderr, "nsf-synth: write %s: %s\n", argv[3], platform::errno_text(errno).c_str());
    return 1;
  }
  std::printf("%zu\n", image.size());
  return 0;
}
