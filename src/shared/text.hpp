#pragma once
// UTF-8 text helpers. Evidence text is never trusted to be valid UTF-8: decode it lossily
// before showing or writing it. Character counts are Unicode scalar values, not bytes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

// A path as UTF-8 text, lossy where the path's bytes are not valid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);

// More than `max_chars` characters: the first max_chars - 1 and "…"; otherwise the text unchanged.
std::string truncate_with_ellipsis(std::string_view utf8, std::size_t max_chars);

// Padding to a width counted in characters (not bytes, not display columns).
std::string pad_right(std::string_view utf8, std::size_t width);
std::string pad_left(std::string_view utf8, std::size_t width);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view utf8);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_scalar(std::string_view utf8, std::size_t& pos);

void append_utf8(std::string& out, char32_t scalar);

}  // namespace shared
