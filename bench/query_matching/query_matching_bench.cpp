// Matching throughput of an ignore-case keyword list over 100 MB of ASCII text and over 100 MB
// of mixed European text (a few accented letters per line), against a plain pass over the same
// bytes. The text is searched in 64 KiB pieces, as bodies and members are; the terms are words
// that never occur, so every byte is scanned.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "search/query.hpp"

namespace {

constexpr std::size_t kTextBytes = 100u << 20;
constexpr std::size_t kPiece = 64u << 10;

std::string random_word(std::mt19937& rng, const std::vector<std::string>& letters, std::size_t min_len) {
  std::string w;
  const std::size_t n = min_len + rng() % 6;
  for (std::size_t i = 0; i < n; ++i) w += letters[rng() % letters.size()];
  return w;
}

std::vector<std::string> letters(bool european) {
  std::vector<std::string> out;
  for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; c += 5) out.emplace_back(1, c);
  if (european) {
    for (const char* s : {"\xC3\xA9", "\xC3\xBC", "\xC3\x9F", "\xC3\xB8", "\xC5\x82", "\xC4\x8C", "\xC3\x89", "\xC3\xA5"}) {
      out.emplace_back(s);
    }
  }
  return out;
}

// About 100 MB of words and line breaks; the European text holds roughly one accented letter
// in twelve letters.
std::string make_text(bool european) {
  std::mt19937 rng(european ? 2 : 1);
  const auto l = letters(european);
  std::string t;
  t.reserve(kTextBytes + 64);
  while (t.size() < kTextBytes) t += random_word(rng, l, 2) + ((rng() % 12 == 0) ? "\n" : " ");
  return t;
}

const std::string& text(bool european) {
  static const std::string ascii_text = make_text(false);
  static const std::string european_text = make_text(true);
  return european ? european_text : ascii_text;
}

// Terms of 9 to 14 letters with a digit inside, so they never occur in the text.
search::CompiledQuery keyword_query(std::size_t count, bool european) {
  std::mt19937 rng(3);
  const auto l = letters(european);
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += random_word(rng, l, 4) + "7" + random_word(rng, l, 4) + "\n";
  auto q = search::compile_query(list, search::QueryMode::KeywordList, true, true);
  if (!q) std::abort();
  return std::move(*q);
}

template <class Op>
void over_pieces(benchmark::State& state, const std::string& t, Op&& op) {
  for (auto _ : state) {
    for (std::size_t at = 0; at < t.size(); at += kPiece) op(std::string_view(t).substr(at, kPiece));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_PlainPass(benchmark::State& state) {
  const std::string& t = text(state.range(0) != 0);
  std::size_t sum = 0;
  over_pieces(state, t, [&](std::string_view piece) {
    sum += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\0'));
  });
  benchmark::DoNotOptimize(sum);
}

void BM_MarkPresentTerms(benchmark::State& state) {
  const bool european = state.range(0) != 0;
  const std::string& t = text(european);
  const auto q = keyword_query(static_cast<std::size_t>(state.range(1)), european);
  over_pieces(state, t, [&](std::string_view piece) {
    std::vector<bool> found(q.terms().size(), false);
    search::mark_present_terms(q, piece, found);
    benchmark::DoNotOptimize(found);
  });
}

void BM_FindFirstMatch(benchmark::State& state) {
  const bool european = state.range(0) != 0;
  const std::string& t = text(european);
  const auto q = keyword_query(static_cast<std::size_t>(state.range(1)), european);
  over_pieces(state, t, [&](std::string_view piece) {
    auto m = search::find_first_match(q, piece);
    benchmark::DoNotOptimize(m);
  });
}

// The per-term search the linear folded path replaces: one find_folded per term and text,
// over the first 1 MB of the European text only.
void BM_PerTermFolded(benchmark::State& state) {
  const std::string t = text(true).substr(0, 1u << 20);
  const auto q = keyword_query(static_cast<std::size_t>(state.range(0)), true);
  over_pieces(state, t, [&](std::string_view piece) {
    for (const auto& term : q.terms()) {
      auto m = search::find_folded(piece, term);
      benchmark::DoNotOptimize(m);
    }
  });
}

BENCHMARK(BM_PlainPass)->ArgNames({"european"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkPresentTerms)
    ->ArgNames({"european", "terms"})
    ->ArgsProduct({{0, 1}, {10, 100, 1000, 10000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFirstMatch)
    ->ArgNames({"european", "terms"})
    ->ArgsProduct({{0, 1}, {10, 1000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTermFolded)->ArgNames({"terms"})->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
