// A custody segment from anywhere: verifying its seal, reading its entries and finding its lines
// must give a verdict or nothing, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "custody/chain_log.hpp"
#include "custody/custody_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const custody::SealVerdict verdict = custody::verify_seal_bytes(bytes);
  if (const auto* valid = std::get_if<custody::seal_verdict::Valid>(&verdict); valid != nullptr && valid->signed_bytes > size) {
    __builtin_trap();
  }
  const auto entries = custody::parse_custody_entries(bytes);
  if (entries.size() > size) __builtin_trap();
  return 0;
}
