#include "search/query.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"
#include "search/term_automaton.hpp"
#include "shared/text.hpp"
#include "base/ascii.hpp"

namespace search {

struct CompiledQuery::Matcher {
  // Regex mode.
  std::unique_ptr<const re2::RE2> regex;
  // Term modes: the terms as stored; with ignore_case the automaton reads A to Z as a to z,
  // which is the same as searching an ASCII-lowered copy of the text.
  std::optional<TermAutomaton> terms;
  // With ignore_case: the terms under the Unicode simple lowercase mapping, for texts holding
  // non-ASCII bytes, with each folded term's length in characters.
  std::optional<TermAutomaton> folded;
  std::vector<std::size_t> folded_chars;
  std::size_t max_folded_chars = 0;
};

CompiledQuery::CompiledQuery(CompiledQuery&&) noexcept = default;
CompiledQuery& CompiledQuery::operator=(CompiledQuery&&) noexcept = default;
CompiledQuery::~CompiledQuery() = default;

std::string_view query_mode_label(QueryMode mode) {
  switch (mode) {
    case QueryMode::Phrase: return "Phrase";
    case QueryMode::KeywordList: return "Keyword list";
    case QueryMode::Regex: return "Regex";
  }
  return "Phrase";
}

std::string_view all_terms_label(bool all_terms) { return all_terms ? "All terms" : "Any term"; }

std::vector<std::string> split_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != ',') continue;
    const std::string_view piece = shared::trim_unicode_white_space(text.substr(piece_start, i - piece_start));
    if (!piece.empty()) terms.emplace_back(piece);
    piece_start = i + 1;
  }
  return terms;
}

namespace {

constexpr std::size_t no_position = SIZE_MAX;

// ---- Unicode folding -------------------------------------------------------------------------


// The scalar value at `pos`, U+FFFD for an ill-formed sequence (which then spans its maximal
// ill-formed subpart); advances `pos`.
char32_t decode_scalar(std::string_view s, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t n = base::utf8_sequence_length(s, pos, bad);
  if (n == 0) {
    pos += bad;
    return 0xFFFD;
  }
  return shared::next_scalar(s, pos);
}

// The first scalar value of the Unicode lowercase mapping: ICU's simple mapping.
char32_t fold_scalar(char32_t c) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::size_t encode_utf8(char32_t c, unsigned char* out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

struct FoldedTerm {
  std::string bytes;
  std::size_t chars = 0;
};

FoldedTerm fold_term(std::string_view term) {
  FoldedTerm folded;
  for (std::size_t pos = 0; pos < term.size(); ++folded.chars) {
    shared::append_utf8(folded.bytes, fold_scalar(decode_scalar(term, pos)));
  }
  return folded;
}

bool has_non_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) != 0) return true;
  }
  return false;
}

// Feeds the text, folded character by character, to an automaton built over folded terms with
// A to Z read as a to z. After each character `visit(state, index, start, end)` is called with the
// character's index and byte range in the text; it returns false to stop. Matches of folded
// terms (valid UTF-8) in the folded text (valid UTF-8) always end at the end of a character.
template <class Visit>
void scan_folded(const TermAutomaton& automaton, std::string_view text, Visit&& visit) {
  TermAutomaton::State state = TermAutomaton::start();
  std::size_t pos = 0;
  for (std::size_t index = 0; pos < text.size(); ++index) {
    const std::size_t begin = pos;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      state = automaton.step(state, lead);
      ++pos;
    } else {
      unsigned char bytes[4];
      const std::size_t n = encode_utf8(fold_scalar(decode_scalar(text, pos)), bytes);
      for (std::size_t k = 0; k < n; ++k) state = automaton.step(state, bytes[k]);
    }
    if (!visit(state, index, begin, pos)) return;
  }
}

// The occurrence of a folded term with the smallest start, the lowest term number on a tie.
std::optional<Match> first_folded_match(const TermAutomaton& automaton, const std::vector<std::size_t>& term_chars,
                                        std::size_t max_chars, std::string_view text) {
  // Start offsets of the last characters, enough to reach back over the longest term.
  const std::size_t ring_size = std::bit_ceil(std::max<std::size_t>(max_chars, 1));
  std::vector<std::size_t> starts(ring_size);
  std::optional<Match> best;
  std::size_t best_start_index = no_position;
  scan_folded(automaton, text, [&](TermAutomaton::State state, std::size_t index, std::size_t begin, std::size_t end) {
    // A match ending here or later starts at index - max_chars + 1 or later.
    if (best && index + 1 > best_start_index + max_chars) return false;
    starts[index & (ring_size - 1)] = begin;
    const TermAutomaton::Terminal terminal = automaton.output(state);
    if (terminal == TermAutomaton::no_terminal) return true;
    // The longest term ending here starts earliest; equal terms share it, lowest number first.
    const std::size_t term = automaton.patterns(terminal).front();
    const std::size_t start_index = index + 1 - term_chars[term];
    if (!best || start_index < best_start_index || (start_index == best_start_index && term < best->term)) {
      best = Match{starts[start_index & (ring_size - 1)], end, term};
      best_start_index = start_index;
    }
    return true;
  });
  return best;
}

// The first match the automaton recognises over the raw bytes: the one that ends first, the
// longest among those ending there, the lowest term number among equal terms.
std::optional<Match> first_ending_match(const TermAutomaton& automaton, std::string_view text) {
  TermAutomaton::State state = TermAutomaton::start();
  const std::size_t end = automaton.run_to_output(state, text, 0);
  const TermAutomaton::Terminal terminal = automaton.output(state);
  if (terminal == TermAutomaton::no_terminal) return std::nullopt;
  return Match{end - automaton.length(terminal), end, automaton.patterns(terminal).front()};
}

// Sets the flags of every term ending at a scan position, walking the chain of shorter terms
// that end there too. Each terminal is walked once per text, so the cost stays linear.
class TermMarker {
 public:
  TermMarker(const TermAutomaton& automaton, std::vector<bool>& found)
      : automaton_(automaton), found_(found), walked_(automaton.terminal_count(), 0),
        clear_(static_cast<std::size_t>(std::count(found.begin(), found.end(), false))) {}

  bool done() const { return clear_ == 0; }

  // Returns false once every flag is set.
  bool visit(TermAutomaton::State state) {
    for (auto t = automaton_.output(state); t != TermAutomaton::no_terminal && walked_[t] == 0;
         t = automaton_.next_output(t)) {
      walked_[t] = 1;
      for (const std::uint32_t term : automaton_.patterns(t)) {
        if (!found_[term]) {
          found_[term] = true;
          --clear_;
        }
      }
    }
    return clear_ != 0;
  }

 private:
  const TermAutomaton& automaton_;
  std::vector<bool>& found_;
  std::vector<std::uint8_t> walked_;
  std::size_t clear_;
};

// ---- Regular expressions ---------------------------------------------------------------------

// The engine reads \d, \s and \w (and their negations) as ASCII classes; these are the Unicode
// classes they stand for, as class items (ranges without brackets), each with its complement.
struct ClassItems {
  std::string items;
  std::string complement_items;
};

ClassItems class_items(const char* icu_pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(icu_pattern, -1, US_INV), status);
  const auto render = [](const icu::UnicodeSet& s) {
    std::string out;
    char buffer[40];
    for (int32_t r = 0; r < s.getRangeCount(); ++r) {
      const auto lo = static_cast<unsigned>(s.getRangeStart(r));
      const auto hi = static_cast<unsigned>(s.getRangeEnd(r));
      if (lo == hi) {
        std::snprintf(buffer, sizeof buffer, "\\x{%X}", lo);
      } else {
        std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", lo, hi);
      }
      out += buffer;
    }
    return out;
  };
  ClassItems result{render(set), ""};
  set.complement();
  set.remove(0xD800, 0xDFFF);  // surrogates are not characters of UTF-8 text
  result.complement_items = render(set);
  return result;
}

const ClassItems& unicode_class(char letter) {
  // \d: decimal digits. \s: the White_Space property. \w: alphabetic characters, marks, decimal
  // digits, connector punctuation and the joiners.
  static const ClassItems digit = class_items("[:Nd:]");
  static const ClassItems space =
      class_items("[\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000]");
  static const ClassItems word = class_items("[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]");
  switch (letter) {
    case 'd': return digit;
    case 's': return space;
    default: return word;
  }
}

// The pattern with every \d \s \w \D \S \W outside \Q...\E replaced by its Unicode class.
// Called only for a pattern the engine has accepted, so its brackets are balanced.
std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == 'Q') {
        const std::size_t quote_end = pattern.find("\\E", i + 2);
        const std::size_t stop = quote_end == std::string_view::npos ? pattern.size() : quote_end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      const char lower = base::ascii_lower(next);
      if (lower == 'd' || lower == 's' || lower == 'w') {
        const ClassItems& items = unicode_class(lower);
        const bool negated = next != lower;
        if (in_class) {
          out += negated ? items.complement_items : items.items;
        } else {
          out += negated ? "[^" : "[";
          out += items.items;
          out += ']';
        }
      } else {
        out += c;
        out += next;
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
        const std::size_t close = pattern.find(":]", i + 2);
        const std::size_t stop = close == std::string_view::npos ? pattern.size() : close + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    out += c;
    ++i;
    if (c == '[') {
      in_class = true;
      // A ']' first in a class (after an optional '^') is a literal.
      if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
      if (i < pattern.size() && pattern[i] == ']') out += pattern[i++];
    }
  }
  return out;
}

// The compiled program may take up to 10 MiB. The engine gives two thirds of max_mem to the
// forward program and lets the program's instructions use a quarter of that (the rest is its
// DFA cache), so max_mem is six times the program limit.
constexpr std::int64_t compiled_size_limit = 10 * 1024 * 1024;

base::Result<std::unique_ptr<const re2::RE2>> compile_regex(std::string_view pattern, bool ignore_case) {
  re2::RE2::Options options;
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(compiled_size_limit * 6);
  options.set_log_errors(false);
  const re2::StringPiece piece(pattern.data(), pattern.size());
  auto as_typed = std::make_unique<const re2::RE2>(piece, options);
  if (!as_typed->ok()) return base::fail("invalid regex: " + as_typed->error());
  const std::string rewritten = with_unicode_classes(pattern);
  if (rewritten == pattern) return std::unique_ptr<const re2::RE2>(std::move(as_typed));
  auto unicode = std::make_unique<const re2::RE2>(rewritten, options);
  if (!unicode->ok()) return base::fail("invalid regex: " + unicode->error());
  return std::unique_ptr<const re2::RE2>(std::move(unicode));
}

}  // namespace

base::Result<CompiledQuery> compile_query(std::string_view text, QueryMode mode, bool all_terms, bool ignore_case) {
  CompiledQuery query;
  query.ignore_case_ = ignore_case;
  query.all_terms_ = all_terms;
  query.mode_ = mode;
  auto matcher = std::make_unique<CompiledQuery::Matcher>();
  const std::string_view trimmed = shared::trim_unicode_white_space(text);

  if (mode == QueryMode::Regex) {
    auto regex = compile_regex(trimmed, ignore_case);
    if (!regex) return base::fail(regex.error());
    matcher->regex = std::move(*regex);
    query.terms_.emplace_back(trimmed);
    query.matcher_ = std::move(matcher);
    return query;
  }

  if (mode == QueryMode::Phrase) {
    if (!trimmed.empty()) query.terms_.emplace_back(trimmed);
  } else {
    query.terms_ = split_terms(text);
  }
  if (query.terms_.empty()) return base::fail(std::string("no search terms"));
  if (ignore_case) {
    for (auto& term : query.terms_) term = base::ascii_lower(term);
  }

  auto automaton = TermAutomaton::build(query.terms_, ignore_case);
  if (!automaton) return base::fail("could not build matcher: " + automaton.error());
  matcher->terms.emplace(std::move(*automaton));
  if (ignore_case) {
    std::vector<std::string> folded_terms;
    for (const auto& term : query.terms_) {
      FoldedTerm folded = fold_term(term);
      matcher->folded_chars.push_back(folded.chars);
      matcher->max_folded_chars = std::max(matcher->max_folded_chars, folded.chars);
      folded_terms.push_back(std::move(folded.bytes));
    }
    auto folded = TermAutomaton::build(folded_terms, true);
    if (!folded) return base::fail("could not build matcher: " + folded.error());
    matcher->folded.emplace(std::move(*folded));
  }
  query.matcher_ = std::move(matcher);
  return query;
}

void mark_present_terms(const CompiledQuery& query, std::string_view text, std::vector<bool>& found) {
  const auto& m = query.matcher();
  if (found.size() < query.terms().size()) found.resize(query.terms().size(), false);
  if (m.regex) {
    if (re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m.regex)) found[0] = true;
    return;
  }
  if (query.ignore_case() && has_non_ascii(text)) {
    TermMarker marker(*m.folded, found);
    if (marker.done()) return;
    scan_folded(*m.folded, text, [&](TermAutomaton::State state, std::size_t, std::size_t, std::size_t) {
      return marker.visit(state);
    });
    return;
  }
  TermMarker marker(*m.terms, found);
  if (marker.done()) return;
  TermAutomaton::State state = TermAutomaton::start();
  for (std::size_t pos = 0; pos < text.size();) {
    pos = m.terms->run_to_output(state, text, pos);
    if (!marker.visit(state)) return;
  }
}

std::optional<Match> find_first_match(const CompiledQuery& query, std::string_view text) {
  const auto& m = query.matcher();
  if (m.regex) {
    re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece found;
    if (!m.regex->Match(whole, 0, whole.size(), re2::RE2::UNANCHORED, &found, 1)) return std::nullopt;
    const auto start = static_cast<std::size_t>(found.data() - text.data());
    return Match{start, start + found.size(), 0};
  }
  if (query.ignore_case() && has_non_ascii(text)) {
    return first_folded_match(*m.folded, m.folded_chars, m.max_folded_chars, text);
  }
  return first_ending_match(*m.terms, text);
}

std::optional<Match> find_folded(std::string_view text, std::string_view term) {
  if (term.empty() || text.empty()) return std::nullopt;
  FoldedTerm folded = fold_term(term);
  const std::vector<std::size_t> chars{folded.chars};
  auto automaton = TermAutomaton::build({std::move(folded.bytes)}, true);
  if (!automaton) return std::nullopt;
  return first_folded_match(*automaton, chars, chars.front(), text);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = base::utf8_sequence_length(text, pos, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // an ill-formed sequence is shown as U+FFFD
      after_blank = false;
      pos += bad;
      continue;
    }
    const std::size_t begin = pos;
    if (shared::is_unicode_white_space(shared::next_scalar(text, pos))) {
      if (!after_blank) out += ' ';
      after_blank = true;
    } else {
      out.append(text.substr(begin, n));
      after_blank = false;
    }
  }
  return out;
}

Snippet make_snippet(std::string_view text, std::size_t start, std::size_t end) {
  constexpr std::size_t context = 56;
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  start = std::min(start, text.size());
  end = std::clamp(end, start, text.size());

  std::size_t left = 0;
  if (start > context) {
    left = start - context;
    while (left > 0 && continuation(left)) --left;
  }
  std::size_t right = text.size();
  if (end + context < text.size()) {
    right = end + context;
    while (right < text.size() && continuation(right)) ++right;
  }
  Snippet snippet;
  if (left > 0) snippet.before = ellipsis;
  snippet.before += collapse_whitespace(text.substr(left, start - left));
  snippet.match = collapse_whitespace(text.substr(start, end - start));
  snippet.after = collapse_whitespace(text.substr(end, right - end));
  if (right < text.size()) snippet.after += ellipsis;
  return snippet;
}

}  // namespace search
