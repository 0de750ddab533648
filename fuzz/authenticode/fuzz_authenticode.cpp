// Hostile PE files and signatures: the verifier reads a path, so each input is written to one
// private scratch file and verified from there. Seeds: small signed, time-stamped and unsigned PEs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "integrity/authenticode.hpp"
#include "platform/folders.hpp"

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path = [] {
    auto dir = platform::create_private_temp_dir("tarnwick-fuzz-authenticode-");
    if (!dir.ok()) std::abort();
    return *dir / "input.exe";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)integrity::verify_authenticode(scratch_file().string(), integrity::TrustStore{});
  return 0;
}
