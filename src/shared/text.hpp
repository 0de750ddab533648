#pragma once
// UTF-8 text helpers. Evidence text is never trusted to be valid UTF-8: decode it lossily
// before showing or writing it. Character counts are Unicode scalar values, not bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace shared {

// Well-formedness, lossy decoding, scalar decoding and encoding, and white space live in base so
// that the libraries can use them too.
using base::append_utf8;
using base::ascii_lower;
using base::ascii_upper;
using base::is_unicode_white_space;
using base::is_valid_utf8;
using base::next_scalar;
using base::trim_unicode_white_space;
using base::utf8_lossy;

// A path as UTF-8 text, lossy where the path's bytes are not valid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);

// The bytes of a text, for hashing, signing and writing it.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


// Text as one line: control characters become their Unicode control pictures and U+0085, U+2028 and
// U+2029 become U+FFFD, so that no part of it can start a line of its own.
std::string single_line(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);

// More than `max_chars` characters: the first max_chars - 1 and "…"; otherwise the text unchanged.
std::string truncate_with_ellipsis(std::string_view utf8, std::size_t max_chars);

// A name of more than `max_chars` characters cut in its middle: its start, "…" and its end,
// exactly `max_chars` characters in all. The end keeps two thirds and at least the extension (from
// the last "." of the last path component), so names that differ only towards their end, as the
// files of one folder often do, stay apart. Otherwise the text unchanged.
std::string cut_in_middle(std::string_view utf8, std::size_t max_chars);

// Padding to a width counted in characters (not bytes, not display columns).
std::string pad_right(std::string_view utf8, std::size_t width);
std::string pad_left(std::string_view utf8, std::size_t width);

}  // namespace shared
