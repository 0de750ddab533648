#pragma once
// Name comparison as the file's own name lookups do it: ASCII letters match in either case.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace nsf::detail {

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace nsf::detail
