#include "search/term_automaton.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using search::TermAutomaton;

// Every (pattern, end) pair the automaton reports, walking each position's chain of outputs.
std::set<std::pair<std::size_t, std::size_t>> all_matches(const TermAutomaton& a, const std::string& text) {
  std::set<std::pair<std::size_t, std::size_t>> out;
  TermAutomaton::State s = TermAutomaton::start();
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = a.step(s, static_cast<unsigned char>(text[i]));
    std::size_t previous_length = SIZE_MAX;
    for (auto t = a.output(s); t != TermAutomaton::no_terminal; t = a.next_output(t)) {
      EXPECT_LT(a.length(t), previous_length) << "outputs run from the longest to the shortest";
      previous_length = a.length(t);
      for (const auto id : a.patterns(t)) out.emplace(id, i + 1);
    }
  }
  return out;
}

std::set<std::pair<std::size_t, std::size_t>> naive_matches(const std::vector<std::string>& patterns,
                                                            const std::string& text, bool fold) {
  std::string haystack = text;
  if (fold) {
    for (auto& c : haystack) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  }
  std::set<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t id = 0; id < patterns.size(); ++id) {
    for (auto at = haystack.find(patterns[id]); at != std::string::npos; at = haystack.find(patterns[id], at + 1)) {
      out.emplace(id, at + patterns[id].size());
    }
  }
  return out;
}

TEST(TermAutomaton, ReportsExactlyTheOccurrencesNaiveSearchFinds) {
  // A small alphabet makes prefixes, suffixes, overlaps and duplicates common.
  std::mt19937 rng(20261217);
  const std::string alphabet = "abAB\x80\xC3";
  auto random_string = [&](std::size_t max_len, std::size_t min_len) {
    std::string s(min_len + rng() % (max_len - min_len + 1), 'a');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> patterns(1 + rng() % 8);
    for (auto& p : patterns) p = random_string(5, 1);
    const bool fold = (round % 2) == 1;
    auto automaton = TermAutomaton::build(patterns, fold);
    ASSERT_TRUE(automaton.ok()) << automaton.error();
    const std::string text = random_string(60, 0);
    ASSERT_EQ(all_matches(*automaton, text), naive_matches(patterns, text, fold)) << "round " << round;
  }
}

TEST(TermAutomaton, EqualPatternsShareOneTerminalInOrder) {
  auto a = TermAutomaton::build({"acme", "x", "acme"}, false);
  ASSERT_TRUE(a.ok());
  TermAutomaton::State s = TermAutomaton::start();
  for (const char c : std::string("acme")) s = a->step(s, static_cast<unsigned char>(c));
  const auto t = a->output(s);
  ASSERT_NE(t, TermAutomaton::no_terminal);
  EXPECT_EQ(std::vector<std::uint32_t>(a->patterns(t).begin(), a->patterns(t).end()),
            (std::vector<std::uint32_t>{0, 2}));
}

TEST(TermAutomaton, RefusesEmptyPatternsAndOversizedTables) {
  EXPECT_FALSE(TermAutomaton::build({"a", ""}, false).ok());
  // Every byte value in long distinct patterns: rows of 256 classes, far beyond the table cap.
  std::vector<std::string> patterns;
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  for (int i = 0; i < 1100; ++i) patterns.push_back(std::to_string(i) + all_bytes);
  const auto refused = TermAutomaton::build(patterns, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("MiB of automaton states"), std::string::npos) << refused.error();
}

}  // namespace
