#include "search/query.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace search {
void PrintTo(const Match& m, std::ostream* os) { *os << "(" << m.start << ", " << m.end << ", term " << m.term << ")"; }
}  // namespace search

namespace {

using search::compile_query;
using search::CompiledQuery;
using search::Match;
using search::QueryMode;

CompiledQuery compiled(std::string_view text, QueryMode mode, bool ignore_case, bool all_terms = false) {
  auto q = compile_query(text, mode, all_terms, ignore_case);
  EXPECT_TRUE(q.ok()) << q.error();
  return std::move(*q);
}

std::vector<bool> marked(const CompiledQuery& q, std::string_view text) {
  std::vector<bool> found(q.terms().size(), false);
  search::mark_present_terms(q, text, found);
  return found;
}

TEST(SplitTerms, CutsTrimsAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"acme ltd\ninvoice 88213\n\"quarterly report\"", {"acme ltd", "invoice 88213", "\"quarterly report\""}},
      {"a,,b", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "b"}},
      {"acme, ACME, acme", {"acme", "ACME", "acme"}},
      {" \t, \r\n ,\n", {}},
      // Unicode white space trims (no-break space, ideographic space, next line) but is kept inside.
      {"\xC2\xA0" "acme\xC2\xA0ltd\xE3\x80\x80,\xC2\x85x", {"acme\xC2\xA0ltd", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search::split_terms(c.text), c.terms) << c.text;
}

TEST(CompileQuery, BuildsTermsPerModeAndLowersOnlyAscii) {
  struct Case {
    std::string text;
    QueryMode mode;
    bool ignore_case;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"  Acme, Ltd \n", QueryMode::Phrase, false, {"Acme, Ltd"}},
      {"  Acme, Ltd \n", QueryMode::Phrase, true, {"acme, ltd"}},
      {"acme, ACME, acme", QueryMode::KeywordList, true, {"acme", "acme", "acme"}},
      {"STRASSE Stra\xC3\x9F" "E \xC3\x89T\xC3\x89", QueryMode::Phrase, true, {"strasse stra\xC3\x9F" "e \xC3\x89t\xC3\x89"}},
      {"  ab+c ", QueryMode::Regex, true, {"ab+c"}},
      {"  ", QueryMode::Regex, false, {""}},
  };
  for (const auto& c : cases) {
    const auto q = compiled(c.text, c.mode, c.ignore_case, true);
    EXPECT_EQ(q.terms(), c.terms) << c.text;
    EXPECT_EQ(q.mode(), c.mode);
    EXPECT_EQ(q.ignore_case(), c.ignore_case);
    EXPECT_TRUE(q.all_terms());
  }
}

TEST(CompileQuery, RefusesEmptyQueriesAndBadPatterns) {
  EXPECT_EQ(compile_query(" \t\xE3\x80\x80 ", QueryMode::Phrase, false, true).error(), "no search terms");
  EXPECT_EQ(compile_query(" ,\r\n, ", QueryMode::KeywordList, false, true).error(), "no search terms");
  const auto paren = compile_query("(", QueryMode::Regex, false, true);
  ASSERT_FALSE(paren.ok());
  EXPECT_EQ(paren.error().rfind("invalid regex: ", 0), 0u) << paren.error();
  // Beyond the engine's default budget but within 10 MiB of instructions: accepted; four times
  // that is refused.
  const std::string group = "(\\pL{100}){10}";
  EXPECT_TRUE(compile_query(group, QueryMode::Regex, false, true).ok());
  const auto huge = compile_query(group + group + group + group, QueryMode::Regex, false, true);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "invalid regex: pattern too large - compile failed");
}

TEST(CompileQuery, LabelsOfModesAndTheAllTermsFlag) {
  EXPECT_EQ(search::query_mode_label(QueryMode::Phrase), "Phrase");
  EXPECT_EQ(search::query_mode_label(QueryMode::KeywordList), "Keyword list");
  EXPECT_EQ(search::query_mode_label(QueryMode::Regex), "Regex");
  EXPECT_EQ(search::all_terms_label(true), "All terms");
  EXPECT_EQ(search::all_terms_label(false), "Any term");
}

TEST(Regex, MatchesWithUnicodeClassesAndTheCaseFlag) {
  struct Case {
    std::string pattern;
    bool ignore_case;
    std::string text;
    std::optional<Match> match;
  };
  const std::vector<Case> cases = {
      {"ab+c", true, "xABBC", Match{1, 5, 0}},
      {"ab+c", false, "xABBC", std::nullopt},
      {"", false, "anything", Match{0, 0, 0}},
      {"a|ab", false, "xab", Match{1, 2, 0}},  // leftmost-first, not longest
      // \d, \s and \w are the Unicode classes, negations and class items included.
      {"\\d+", false, "n\xD9\xA3\xD9\xA4!", Match{1, 5, 0}},             // Arabic-Indic digits
      {"a\\sb", false, "a\xE3\x80\x80" "b", Match{0, 5, 0}},              // ideographic space
      {"a\\sb", false, "a\xC2\xA0" "b", Match{0, 4, 0}},                  // no-break space
      {"\\w+", false, "--\xC3\xA9t\xC3\xA9_1--", Match{2, 9, 0}},         // été_1
      {"[\\w-]+", false, " \xD0\xB6-z ", Match{1, 5, 0}},
      {"\\W+", false, "\xC3\xA9 !\xC3\xA9", Match{2, 4, 0}},
      {"[^\\W\\d]+", false, "12\xC3\xA9x3", Match{2, 5, 0}},
      {"\\S+", false, "\xE2\x80\x83z\xE2\x80\x83", Match{3, 4, 0}},      // em space around z
      {"\\Q\\d\\E", false, "d\\d", Match{1, 3, 0}},                       // quoted: literal
      {"[[:digit:]]+", false, "x\xD9\xA3" "42", Match{3, 5, 0}},          // POSIX classes stay ASCII
  };
  for (const auto& c : cases) {
    const auto q = compiled(c.pattern, QueryMode::Regex, c.ignore_case);
    EXPECT_EQ(search::find_first_match(q, c.text), c.match) << c.pattern << " over " << c.text;
    EXPECT_EQ(marked(q, c.text)[0], c.match.has_value()) << c.pattern;
  }
}

TEST(Matching, FirstMatchAndMarkedTerms) {
  struct Case {
    std::string terms;  // keyword list
    bool ignore_case;
    std::string text;
    std::optional<Match> first;
    std::vector<bool> marked;
  };
  const std::vector<Case> cases = {
      {"acme", true, "ACME Ltd", Match{0, 4, 0}, {true}},
      {"acme", false, "ACME", std::nullopt, {false}},
      {"strasse", true, "STRASSE nach M\xC3\xBCnchen", Match{0, 7, 0}, {true}},
      {"stra\xC3\x9F" "e", true, "STRASSE", std::nullopt, {false}},
      {"stra\xC3\x9F" "e", true, "STRA\xC3\x9F" "E \xC3\xA9", Match{0, 7, 0}, {true}},
      // The ASCII path ends first; both terms occur, so both are marked.
      {"bcd,abc", false, "abcd", Match{0, 3, 1}, {true, true}},
      {"bcd,abc", true, "ABCD \xC3\xA9", Match{0, 3, 1}, {true, true}},
      // A term inside another term's match is marked too.
      {"invoice\ninvoice 88213", true, "Re: INVOICE 88213", Match{4, 11, 0}, {true, true}},
      {"invoice 88213\ninvoice", true, "Re: Invoice 88213 \xE2\x82\xAC", Match{4, 17, 0}, {true, true}},
      // Non-ASCII text: the smallest start wins, the earlier term on a tie.
      {"ab,a", true, "xaby \xC3\xA9", Match{1, 3, 0}, {true, true}},
      {"a,ab", true, "xaby \xC3\xA9", Match{1, 2, 0}, {true, true}},
      {"zz,by", true, "xaby \xC3\xA9 zz", Match{2, 4, 1}, {true, true}},
      // U+0130 lowers to i; the Kelvin sign to k; offsets are those of the text.
      {"istanbul", true, "\xC4\xB0STANBUL", Match{0, 9, 0}, {true}},
      {"5 k", true, "at 5 \xE2\x84\xAA!", Match{3, 8, 0}, {true}},
      // An all-ASCII text is searched in ASCII only: a term whose non-ASCII letter lowers to
      // ASCII does not meet it there.
      {"\xC4\xB0stanbul", true, "ISTANBUL", std::nullopt, {false}},
      {"\xC4\xB0stanbul", true, "ISTANBUL \xC3\xA9", Match{0, 8, 0}, {true}},
      {"caf\xC3\xA9", false, "CAF\xC3\x89 caf\xC3\xA9", Match{6, 11, 0}, {true}},
  };
  for (const auto& c : cases) {
    const auto q = compiled(c.terms, QueryMode::KeywordList, c.ignore_case);
    EXPECT_EQ(search::find_first_match(q, c.text), c.first) << c.terms << " over " << c.text;
    EXPECT_EQ(marked(q, c.text), c.marked) << c.terms << " over " << c.text;
  }
}

TEST(Matching, MarkingOnlySetsFlags) {
  const auto q = compiled("alpha,beta", QueryMode::KeywordList, true, true);
  std::vector<bool> found{false, true};
  search::mark_present_terms(q, "ALPHA only", found);
  EXPECT_EQ(found, (std::vector<bool>{true, true}));
  search::mark_present_terms(q, "nothing", found);
  EXPECT_EQ(found, (std::vector<bool>{true, true}));
}

TEST(FindFolded, ComparesOneCharacterAgainstOne) {
  struct Case {
    std::string text, term;
    std::optional<Match> match;
  };
  const std::vector<Case> cases = {
      {"STRASSE nach M\xC3\xBCnchen", "strasse", Match{0, 7, 0}},
      {"STRASSE", "stra\xC3\x9F" "e", std::nullopt},
      {"abc", "", std::nullopt},
      {"", "a", std::nullopt},
      {"x\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83", Match{1, 5, 0}},  // ΣΣ against σσ
      {"\xF0\x9F\x98\x80Z", "z", Match{4, 5, 0}},                 // after a 4-byte character
      {"ab\xFF" "cd", "\xEF\xBF\xBD" "c", Match{2, 4, 0}},        // ill-formed byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(search::find_folded(c.text, c.term), c.match) << c.text << " / " << c.term;
}

// ---- The linear folded search against the literal per-term, per-position comparison ------------

// Scalar values of a text, each with its byte offset and length; ill-formed input as U+FFFD.
struct Decoded {
  std::vector<UChar32> chars;
  std::vector<std::size_t> offsets, lengths;
};

Decoded decode_lowered(std::string_view s) {
  Decoded d;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    d.chars.push_back(u_tolower(c < 0 ? 0xFFFD : c));
    d.offsets.push_back(static_cast<std::size_t>(begin));
    d.lengths.push_back(static_cast<std::size_t>(i - begin));
  }
  return d;
}

std::optional<Match> literal_find_folded(std::string_view text, std::string_view term) {
  const Decoded t = decode_lowered(text), p = decode_lowered(term);
  if (p.chars.empty() || t.chars.empty()) return std::nullopt;
  for (std::size_t start = 0; start + p.chars.size() <= t.chars.size(); ++start) {
    std::size_t k = 0;
    while (k < p.chars.size() && t.chars[start + k] == p.chars[k]) ++k;
    if (k == p.chars.size()) {
      const std::size_t last = start + k - 1;
      return Match{t.offsets[start], t.offsets[last] + t.lengths[last], 0};
    }
  }
  return std::nullopt;
}

TEST(FoldedMatching, AgreesWithTheLiteralComparisonOnRandomMixedScriptText) {
  const std::vector<std::string> pieces = {
      "a", "b", "A", "B", " ", "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "ss", "\xC4\xB0", "i", "I",
      "\xE2\x84\xAA", "k", "\xCF\x83", "\xCE\xA3", "\xCF\x82", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xD0\x96",
      "\xD0\xB6", "\xC3", "\x80", "\xE2\x82"};
  std::mt19937 rng(1217);
  auto random_text = [&](std::size_t max_pieces, std::size_t min_pieces) {
    std::string s;
    const std::size_t n = min_pieces + rng() % (max_pieces - min_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string list;
    const std::size_t term_count = 1 + rng() % 5;
    for (std::size_t i = 0; i < term_count; ++i) {
      std::string term = random_text(3, 1);
      if (search::split_terms(term).size() != 1 || search::split_terms(term)[0] != term) term = "ab";
      list += term + "\n";
    }
    const auto q = compiled(list, QueryMode::KeywordList, true);
    std::string text = random_text(30, 0) + "\xC3\xA9";  // at least one non-ASCII byte

    std::optional<Match> expected;
    std::vector<bool> expected_marks(q.terms().size(), false);
    for (std::size_t i = 0; i < q.terms().size(); ++i) {
      const auto m = literal_find_folded(text, q.terms()[i]);
      expected_marks[i] = m.has_value();
      EXPECT_EQ(search::find_folded(text, q.terms()[i]), m) << "round " << round;
      if (m && (!expected || m->start < expected->start)) expected = Match{m->start, m->end, i};
    }
    ASSERT_EQ(search::find_first_match(q, text), expected) << "round " << round << " text " << text;
    ASSERT_EQ(marked(q, text), expected_marks) << "round " << round << " text " << text;
  }
}

TEST(AsciiMatching, AgreesWithNaiveSearchOverTheLoweredText) {
  std::mt19937 rng(88213);
  const std::string alphabet = "abcAB ";
  auto random_text = [&](std::size_t max_len, std::size_t min_len) {
    std::string s(min_len + rng() % (max_len - min_len + 1), 'a');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string list;
    const std::size_t term_count = 1 + rng() % 5;
    for (std::size_t i = 0; i < term_count; ++i) list += "," + random_text(4, 1);
    const bool ignore_case = round % 2 == 0;
    auto q = compile_query(list, QueryMode::KeywordList, false, ignore_case);
    if (!q) continue;  // a list of blanks only
    const std::string text = random_text(40, 0);
    std::string haystack = text;
    if (ignore_case) {
      for (auto& c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The match that ends first; the longest there; the earliest term among equals.
    std::optional<Match> expected;
    std::vector<bool> expected_marks;
    for (std::size_t i = 0; i < q->terms().size(); ++i) {
      const std::string& term = q->terms()[i];
      const auto at = haystack.find(term);
      expected_marks.push_back(at != std::string::npos);
      if (at == std::string::npos) continue;
      const Match m{at, at + term.size(), i};
      if (!expected || m.end < expected->end || (m.end == expected->end && m.start < expected->start)) expected = m;
    }
    ASSERT_EQ(search::find_first_match(*q, text), expected) << "round " << round << " " << list << " / " << text;
    ASSERT_EQ(marked(*q, text), expected_marks) << "round " << round;
  }
}

// ---- Snippets -------------------------------------------------------------------------------

TEST(Snippet, CutsFiftySixBytesOfContextAtCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const std::string ellipsis = "\xE2\x80\xA6";

  auto s = search::make_snippet(text, 10, 14);
  EXPECT_EQ(s.before, text.substr(0, 10));
  EXPECT_EQ(s.match, text.substr(10, 4));
  EXPECT_EQ(s.after, text.substr(14, 56) + ellipsis);

  s = search::make_snippet(text, 100, 104);
  EXPECT_EQ(s.before, ellipsis + text.substr(44, 56));

  s = search::make_snippet(text, 180, 190);
  EXPECT_EQ(s.after, text.substr(190));

  s = search::make_snippet(text, 56, 60);  // start exactly 56: no cut on the left
  EXPECT_EQ(s.before, text.substr(0, 56));

  // The cut at 100 - 56 = 44 falls on the second byte of a 3-byte character at 43.
  std::string wide = std::string(43, 'x') + "\xE2\x82\xAC" + std::string(54, 'y') + "MATCH";
  s = search::make_snippet(wide, 100, 105);
  EXPECT_EQ(s.before, ellipsis + "\xE2\x82\xAC" + std::string(54, 'y'));
  EXPECT_EQ(s.match, "MATCH");
  EXPECT_EQ(s.after, "");

  // Cut on the right inside a character: moved right to the end of it.
  std::string right = "MATCH" + std::string(55, 'z') + "\xE2\x82\xAC" + "tail";
  s = search::make_snippet(right, 0, 5);
  EXPECT_EQ(s.after, std::string(55, 'z') + "\xE2\x82\xAC" + ellipsis);

  // Out-of-range offsets are clamped rather than read past the text.
  s = search::make_snippet("short", 9, 4);
  EXPECT_EQ(s, (search::Snippet{"short", "", ""}));
}

TEST(Snippet, ShowsWhiteSpaceRunsAsOneBlank) {
  const auto s = search::make_snippet("Dear Sir,\n   please pay\tinvoice  88213 now", 24, 38);
  EXPECT_EQ(s.before, "Dear Sir, please pay ");
  EXPECT_EQ(s.match, "invoice 88213");
  EXPECT_EQ(s.after, " now");
}

TEST(CollapseWhitespace, ReplacesEveryRunWithOneBlank) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\n   b", "a b"},
      {"  lead and trail \r\n", " lead and trail "},
      {"a\xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\xA8" "b", "a b"},
      {"a\x0B\x0C" "b", "a b"},
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},  // zero-width space has no White_Space property
      {"x\xFFy", "x\xEF\xBF\xBDy"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(search::collapse_whitespace(c.in), c.out) << c.in;
}

}  // namespace
