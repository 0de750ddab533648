#pragma once
// Text stored by Notes (item values, rich-text runs, file and hotspot names) is LMBCS: ASCII below
// 0x80, code page 850 for single high bytes of the default group, and group bytes that introduce
// characters of other code pages and of Unicode. Every reader path that shows stored text decodes it
// here, so German, Japanese and other non-English text is never shown as dots or dropped.

#include <optional>
#include <string>
#include <string_view>

#include "nsf/database.hpp"

namespace nsf {

// The text as UTF-8; sequences that do not decode become U+FFFD.
std::string decode_lmbcs(Bytes bytes);
// The same as a view: of `bytes` themselves when they are plain ASCII (which stands for itself),
// otherwise of `buffer`, which receives the decoded text.
std::string_view decode_lmbcs(Bytes bytes, std::string& buffer);
// The text as UTF-8, or none when any sequence does not decode.
std::optional<std::string> decode_lmbcs_strict(Bytes bytes);

}  // namespace nsf
