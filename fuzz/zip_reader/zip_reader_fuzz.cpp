// Hostile archives through the ZIP reader: the end records and central directory, every local
// header check, and every member decoded under a small output cap. The same bytes also go
// straight into the Deflate64 decoder, which no other library checks for us.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/zip/inflate64.hpp"
#include "shared/zip/reader.hpp"

namespace {

constexpr std::uint64_t output_cap = 1u << 20;
constexpr std::size_t max_entries = 64;

void read_archive(std::span<const std::byte> bytes) {
  auto archive = shared::zip::Archive::open(shared::zip::memory_source(bytes));
  if (!archive.ok()) return;
  (void)archive->duplicate_names();
  (void)archive->find("manifest.json");
  const std::size_t n = std::min(archive->entries().size(), max_entries);
  for (std::size_t i = 0; i < n; ++i) {
    (void)archive->check_local_header(i);
    (void)shared::zip::read_member(*archive, i, output_cap);
    (void)shared::zip::read_member_prefix(*archive, i, 100);
  }
}

void inflate64(std::span<const std::byte> bytes) {
  bool given = false;
  shared::zip::Inflate64 inflater([&]() -> base::Result<std::span<const std::byte>> {
    if (given) return std::span<const std::byte>();
    given = true;
    return bytes;
  });
  std::array<std::byte, 16384> out{};
  for (std::uint64_t total = 0; total < output_cap;) {
    auto got = inflater.decode(out);
    if (!got.ok() || *got == 0) return;
    total += *got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  read_archive(bytes);
  inflate64(bytes);
  return 0;
}
