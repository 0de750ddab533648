// Any bytes as a container file: the verifier must give one verdict line, never crash, hang or
// allocate without bound. The input is written to one private scratch file that is reused.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "custody/container.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folders.hpp"

namespace {

// A private folder for the run, removed when the process ends.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    auto made = platform::create_private_temp_dir("container-verify-fuzz-");
    if (!made.ok()) __builtin_trap();
    dir = *made;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::filesystem::path& scratch_file() {
  static const Scratch scratch;
  static const std::filesystem::path path = scratch.dir / "container.zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = scratch_file();
  {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || !platform::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
      __builtin_trap();
    }
  }
  const std::string verdict = custody::verify_container(path);
  if (!verdict.starts_with("OK: ") && !verdict.starts_with("FAILED: ")) __builtin_trap();
  return 0;
}
