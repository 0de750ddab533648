// A query and a text from anywhere: compiling must give a query or an error, and matching must
// give offsets inside the text that agree between the two matching operations, never a crash,
// a hang or an unbounded allocation.
//
// Input: one byte of mode and flags, the query text, a NUL byte, the searched text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "search/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = input.find('\0');
  const std::string_view query_text = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const auto mode = static_cast<search::QueryMode>(data[0] % 3);
  const bool ignore_case = (data[0] & 0x10) != 0;

  const auto query = search::compile_query(query_text, mode, false, ignore_case);
  if (!query.ok()) return 0;
  std::vector<bool> found(query->terms().size(), false);
  search::mark_present_terms(*query, text, found);
  const auto first = search::find_first_match(*query, text);
  if (first.has_value()) {
    if (first->start > first->end || first->end > text.size() || first->term >= found.size()) __builtin_trap();
    // The term of the first match is one the text contains.
    if (!found[first->term]) __builtin_trap();
    const search::Snippet snippet = search::make_snippet(text, first->start, first->end);
    if (snippet.match.size() > 3 * (first->end - first->start)) __builtin_trap();
  } else {
    for (const bool f : found) {
      if (f) __builtin_trap();  // a contained term always yields a first match
    }
  }
  const auto folded = search::find_folded(text, query_text);
  if (folded.has_value() && (folded->start >= folded->end || folded->end > text.size())) __builtin_trap();
  return 0;
}
