#pragma once
// Text from PDF bytes: lossy UTF-8, UTF-16 with a byte-order mark, Unicode lower-casing and walking
// a UTF-8 text character by character.

#include <cstddef>
#include <string>
#include <string_view>

namespace pdf_threat {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// UTF-16 big-endian after FE FF, little-endian after FF FE (odd last byte dropped, unpaired
// surrogates replaced by U+FFFD); anything else as lossy UTF-8.
std::string decode_pdf_text(std::string_view bytes);

// Full Unicode lower-casing of well-formed UTF-8 text.
std::string unicode_lower(std::string_view text);

// The code point starting at `pos` of well-formed UTF-8 text; advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append_code_point(std::string& out, char32_t cp);

}  // namespace pdf_threat
