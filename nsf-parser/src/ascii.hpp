#pragma once
// Name comparison as the file's own name lookups do it: ASCII letters match in either case. Plain
// text: printable ASCII, tab, line feed and carriage return, which stand for themselves in stored text.

#include <cstdint>
#include <cstring>
#include <span>

#include "base/ascii.hpp"

namespace nsf::detail {

using base::equals_ignoring_ascii_case;

inline bool is_plain_text_byte(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E); }

// Whether every byte is plain text. Eight bytes at a time while all of them lie in 0x20..0x7E (most
// text); a word holding any other byte is tested byte by byte.
inline bool is_plain_text(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    const bool below_space = ((word - 0x20 * ones) & ~word & highs) != 0;
    const bool above_tilde = (((word + (0x7F - 0x7E) * ones) | word) & highs) != 0;
    if (below_space || above_tilde) {
      for (std::size_t i = at; i < at + 8; ++i) {
        if (!is_plain_text_byte(bytes[i])) return false;
      }
    }
  }
  for (; at < bytes.size(); ++at) {
    if (!is_plain_text_byte(bytes[at])) return false;
  }
  return true;
}

}  // namespace nsf::detail
