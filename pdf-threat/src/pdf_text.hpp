#pragma once
// Text from PDF bytes: UTF-16 with a byte-order mark or lossy UTF-8, and Unicode lower-casing.

#include <string>
#include <string_view>

namespace pdf_threat {

// UTF-16 big-endian after FE FF, little-endian after FF FE (odd last byte dropped, unpaired
// surrogates replaced by U+FFFD); anything else as lossy UTF-8.
std::string decode_pdf_text(std::string_view bytes);

// Full Unicode lower-casing of well-formed UTF-8 text.
std::string unicode_lower(std::string_view text);

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace pdf_threat
