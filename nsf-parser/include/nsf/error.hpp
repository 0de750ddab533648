#pragma once
// The reader's single error type. Every failure of a reader operation is one of these values; the
// display text goes into notices, the debug text (see debug.hpp) into diagnoses and worker messages.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "base/result.hpp"

namespace nsf {

struct NsfError {
  struct TooShort {
    std::uint64_t actual;
    std::uint64_t required;
    bool operator==(const TooShort&) const = default;
  };
  struct BadFileSignature {
    std::array<std::uint8_t, 2> observed;
    bool operator==(const BadFileSignature&) const = default;
  };
  struct BadHeaderSize {
    std::uint32_t size;
    bool operator==(const BadHeaderSize&) const = default;
  };
  struct BadSubrecordSignature {
    const char* kind;
    std::array<std::uint8_t, 2> expected;
    std::array<std::uint8_t, 2> observed;
    bool operator==(const BadSubrecordSignature& other) const;
  };
  struct CompressionUnsupported {
    const char* structure;
    std::uint16_t compression_type;
    bool operator==(const CompressionUnsupported& other) const;
  };
  struct BucketIndexOutOfRange {
    std::uint32_t requested;
    std::uint64_t available;
    bool operator==(const BucketIndexOutOfRange&) const = default;
  };
  struct SlotIndexOutOfRange {
    std::uint16_t requested;
    std::uint32_t available;
    bool operator==(const SlotIndexOutOfRange&) const = default;
  };
  struct DecompressionFailed {
    const char* detail;
    bool operator==(const DecompressionFailed& other) const;
  };

  using Variant = std::variant<TooShort, BadFileSignature, BadHeaderSize, BadSubrecordSignature,
                               CompressionUnsupported, BucketIndexOutOfRange, SlotIndexOutOfRange,
                               DecompressionFailed>;
  Variant value;

  template <class V>
  const V* as() const { return std::get_if<V>(&value); }
  bool operator==(const NsfError&) const = default;
};

template <class T>
using NsfResult = base::Result<T, NsfError>;

// The display text, for example "file too short: 5 bytes available, 6 required".
std::string format_nsf_error(const NsfError& error);

}  // namespace nsf
