#pragma once
// The Huffman decoder of compressed attachment objects: a checksum word, then blocks that each carry
// their own code tree, decoded until the declared size is reached.

#include <cstdint>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/database.hpp"

namespace nsf {

struct HuffmanError {
  struct NoChecksum {
    bool operator==(const NoChecksum&) const = default;
  };
  struct BadTable {
    bool operator==(const BadTable&) const = default;
  };
  struct RanShort {
    std::uint64_t produced;
    bool operator==(const RanShort&) const = default;
  };
  struct ChecksumMismatch {
    std::uint32_t stored;
    std::uint32_t computed;
    bool operator==(const ChecksumMismatch&) const = default;
  };
  std::variant<NoChecksum, BadTable, RanShort, ChecksumMismatch> value;

  template <class V>
  const V* as() const { return std::get_if<V>(&value); }
  bool operator==(const HuffmanError&) const = default;
};

// Decodes `data` into exactly `declared_size` bytes. The output grows only with decoded symbols, so
// a false declared size costs no allocation of its own.
base::Result<std::vector<std::uint8_t>, HuffmanError> decode_huffman_object(Bytes data, std::uint32_t declared_size);

}  // namespace nsf
