#pragma once
// Member names without the UTF-8 flag are code page 437, the character set of the original
// DOS archivers. They are decoded to UTF-8 through a fixed table, never through the locale.

#include <string>
#include <string_view>

namespace shared::zip {

// The bytes decoded as code page 437: 0x00-0x7F stand for themselves, 0x80-0xFF for the
// accented letters, box-drawing and Greek characters of that code page.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace shared::zip
