#pragma once
// Small operations on attachment names and sniffed content kinds shared by the analyses and the
// attachments panel.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace attachments {

// Whether the text ends with one of the endings (byte comparison).
bool ends_with_any(std::string_view text, std::span<const std::string_view> endings);

// The extension of the name's final path component ("/" or "\" separate components, a trailing
// separator is ignored), lower-cased in ASCII. None without a ".", when the only "." opens the
// component, or for ".."; empty for a component ending in ".".
std::optional<std::string> extract_lowercase_extension(std::string_view name);

// Whether content of the sniffed kind may carry the (lower-cased) extension.
bool matches_declared_extension(std::string_view kind, std::string_view extension);

}  // namespace attachments
