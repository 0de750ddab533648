#pragma once
// Queries: how a query text becomes terms, what compiling it builds, and the matching operations
// every search uses (which terms a text holds, where its first match is, and the snippet of
// context shown for a finding).
//
// Matching is byte-oriented over UTF-8 text; offsets are byte offsets into the searched text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace search {

// How the query text is read.
enum class QueryMode : std::uint8_t {
  Phrase = 0,       // one term: the whole text, trimmed
  KeywordList = 1,  // terms one per line or comma-separated (split_terms)
  Regex = 2,        // one regular expression: the whole text, trimmed
};

// "Phrase", "Keyword list", "Regex".
std::string_view query_mode_label(QueryMode mode);
// "All terms" or "Any term".
std::string_view all_terms_label(bool all_terms);

// The terms of a text cut at line feeds, carriage returns and commas, each trimmed of Unicode
// white space, empty pieces dropped; order, duplicates, case and punctuation are kept.
std::vector<std::string> split_terms(std::string_view text);

// A query compiled once per search. Immutable and move-only: the panel that builds it moves it
// into one worker.
class CompiledQuery {
 public:
  CompiledQuery(CompiledQuery&&) noexcept;
  CompiledQuery& operator=(CompiledQuery&&) noexcept;
  ~CompiledQuery();

  // The terms in the order given (ASCII-lowered when ignore_case is set); for a regular
  // expression, the one trimmed pattern text as typed. Term indexes of matches index this list.
  const std::vector<std::string>& terms() const { return terms_; }
  bool ignore_case() const { return ignore_case_; }
  bool all_terms() const { return all_terms_; }
  QueryMode mode() const { return mode_; }

  struct Matcher;
  const Matcher& matcher() const { return *matcher_; }

 private:
  friend base::Result<CompiledQuery> compile_query(std::string_view, QueryMode, bool, bool);
  CompiledQuery() = default;

  std::unique_ptr<const Matcher> matcher_;
  std::vector<std::string> terms_;
  bool ignore_case_ = false;
  bool all_terms_ = false;
  QueryMode mode_ = QueryMode::Phrase;
};

// Errors: "no search terms", "invalid regex: {}", "could not build matcher: {}".
base::Result<CompiledQuery> compile_query(std::string_view text, QueryMode mode, bool all_terms, bool ignore_case);

// A match: bytes [start, end) of the searched text and the index of the matching term (0 for a
// regular expression).
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t term = 0;
  bool operator==(const Match&) const = default;
};

// Sets found[i] for every term i the text contains, overlapping occurrences included (a term
// inside another term's match is marked too). Never clears a flag; `found` has one entry per term.
void mark_present_terms(const CompiledQuery& query, std::string_view text, std::vector<bool>& found);

// The finding a text yields. Regular expression: the engine's leftmost-first match. Terms with
// ignore_case over a text holding any byte of 0x80 or above: the occurrence under Unicode
// lower-casing with the smallest start, the earlier term on a tie. Otherwise: the match that ends
// first (over ASCII-lowered text with ignore_case), the longest term among those ending there.
std::optional<Match> find_first_match(const CompiledQuery& query, std::string_view text);

// The first occurrence of `term` in `text` when both are compared one character against one
// after the Unicode simple lowercase mapping (term index 0). Empty term or text: no match.
// Ill-formed UTF-8 is read as U+FFFD per ill-formed sequence.
std::optional<Match> find_folded(std::string_view text, std::string_view term);

// A finding's context: up to 56 bytes on each side (widened to character boundaries), with "…"
// where the text goes on, every run of white space shown as one blank.
struct Snippet {
  std::string before;
  std::string match;
  std::string after;
  bool operator==(const Snippet&) const = default;
};
Snippet make_snippet(std::string_view text, std::size_t start, std::size_t end);

// Every run of Unicode white space replaced by one blank; not trimmed.
std::string collapse_whitespace(std::string_view text);

}  // namespace search
