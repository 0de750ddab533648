#include "nsf/debug.hpp"

#include "overloaded.hpp"

#include <fmt/format.h>

namespace nsf {
namespace {

std::string pair_text(const std::array<std::uint8_t, 2>& bytes) { return fmt::format("[{}, {}]", bytes[0], bytes[1]); }

}  // namespace

std::string debug_text(const NsfError& error) {
  return std::visit(
      detail::Overloaded{
          [](const NsfError::TooShort& e) {
            return fmt::format("TooShort {{ actual: {}, required: {} }}", e.actual, e.required);
          },
          [](const NsfError::BadFileSignature& e) {
            return fmt::format("BadFileSignature {{ observed: {} }}", pair_text(e.observed));
          },
          [](const NsfError::BadHeaderSize& e) { return fmt::format("BadHeaderSize {{ size: {} }}", e.size); },
          [](const NsfError::BadSubrecordSignature& e) {
            return fmt::format("BadSubrecordSignature {{ kind: \"{}\", expected: {}, observed: {} }}", e.kind,
                               pair_text(e.expected), pair_text(e.observed));
          },
          [](const NsfError::CompressionUnsupported& e) {
            return fmt::format("CompressionUnsupported {{ structure: \"{}\", compression_type: {} }}", e.structure,
                               e.compression_type);
          },
          [](const NsfError::BucketIndexOutOfRange& e) {
            return fmt::format("BucketIndexOutOfRange {{ requested: {}, available: {} }}", e.requested, e.available);
          },
          [](const NsfError::SlotIndexOutOfRange& e) {
            return fmt::format("SlotIndexOutOfRange {{ requested: {}, available: {} }}", e.requested, e.available);
          },
          [](const NsfError::DecompressionFailed& e) {
            return fmt::format("DecompressionFailed {{ detail: \"{}\" }}", e.detail);
          },
      },
      error.value);
}

std::string debug_text(Ods ods) { return fmt::format("Ods {{ raw: {} }}", ods.raw); }

}  // namespace nsf
