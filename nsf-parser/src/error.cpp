#include "nsf/error.hpp"

#include "overloaded.hpp"

#include <fmt/format.h>

#include <cstring>

namespace nsf {
namespace {

// The static texts are compared by content so that equal errors compare equal wherever they came from.
bool same_text(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

}  // namespace

bool NsfError::BadSubrecordSignature::operator==(const BadSubrecordSignature& other) const {
  return same_text(kind, other.kind) && expected == other.expected && observed == other.observed;
}

bool NsfError::CompressionUnsupported::operator==(const CompressionUnsupported& other) const {
  return same_text(structure, other.structure) && compression_type == other.compression_type;
}

bool NsfError::DecompressionFailed::operator==(const DecompressionFailed& other) const {
  return same_text(detail, other.detail);
}

std::string format_nsf_error(const NsfError& error) {
  return std::visit(
      detail::Overloaded{
          [](const NsfError::TooShort& e) {
            return fmt::format("file too short: {} bytes available, {} required", e.actual, e.required);
          },
          [](const NsfError::BadFileSignature& e) {
            return fmt::format("not an NSF file: expected file-header signature 1A 00, got {:02X} {:02X}",
                               e.observed[0], e.observed[1]);
          },
          [](const NsfError::BadHeaderSize& e) {
            return fmt::format("implausible database-header size in file header: {}", e.size);
          },
          [](const NsfError::BadSubrecordSignature& e) {
            return fmt::format("bad {} signature: expected {:02X} {:02X}, got {:02X} {:02X}", e.kind,
                               e.expected[0], e.expected[1], e.observed[0], e.observed[1]);
          },
          [](const NsfError::CompressionUnsupported& e) {
            return fmt::format("{} is compressed (compression type {}); decompression not yet implemented",
                               e.structure, e.compression_type);
          },
          [](const NsfError::BucketIndexOutOfRange& e) {
            return fmt::format("bucket index {} out of range: {} bucket descriptors present", e.requested,
                               e.available);
          },
          [](const NsfError::SlotIndexOutOfRange& e) {
            return fmt::format("slot index {} out of range: bucket declares {} slots", e.requested, e.available);
          },
          [](const NsfError::DecompressionFailed& e) { return fmt::format("decompression failed: {}", e.detail); },
      },
      error.value);
}

}  // namespace nsf
