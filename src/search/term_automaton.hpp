#pragma once
// A multi-pattern Aho-Corasick automaton over byte strings, compiled into a full transition table
// (one row per trie state, one column per byte class), so that a scan costs one table lookup per
// text byte whatever the number of patterns.
//
// Callers drive the scan themselves with `step` and look at `output` after the bytes they care
// about: the query matcher feeds plain text bytes, ASCII-lowered bytes or Unicode-folded
// characters through the same automaton.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace search {

class TermAutomaton {
 public:
  using State = std::uint32_t;
  // Index of a terminal state (a state where at least one pattern ends).
  using Terminal = std::uint32_t;
  static constexpr Terminal no_terminal = UINT32_MAX;
  // The transition table is refused beyond this size, so a huge term list fails to build
  // instead of exhausting memory.
  static constexpr std::size_t max_table_bytes = std::size_t{256} << 20;

  // Patterns must not be empty. With `fold_ascii_upper` the text bytes A to Z are read as a to z
  // (the same as searching a lower-cased copy of the text); pattern bytes are taken as given.
  static base::Result<TermAutomaton> build(const std::vector<std::string>& patterns, bool fold_ascii_upper);

  static constexpr State start() { return 0; }

  State step(State state, unsigned char byte) const {
    return table_[(state & ~State{1}) + byte_class_[byte]];
  }
  // Steps over text[pos...] until a pattern ends; returns the position just after the byte where
  // one did (state then has an output), or the text's size.
  std::size_t run_to_output(State& state, std::string_view text, std::size_t pos) const {
    const State* table = table_.data();
    const std::uint8_t* classes = byte_class_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    State s = state;
    const std::size_t size = text.size();
    while (pos < size) {
      s = table[(s & ~State{1}) + classes[bytes[pos++]]];
      if ((s & 1) != 0) break;
    }
    state = s;
    return pos;
  }
  // The longest pattern that ends where the scan stands, or no_terminal.
  Terminal output(State state) const {
    return (state & 1) != 0 ? output_[state >> row_shift_] : no_terminal;
  }
  // The next shorter pattern that ends at the same place as the patterns of `terminal`.
  Terminal next_output(Terminal terminal) const { return terminals_[terminal].next; }
  // Pattern numbers ending at the terminal (equal patterns share one), ascending.
  std::span<const std::uint32_t> patterns(Terminal terminal) const {
    const auto& t = terminals_[terminal];
    return {pattern_ids_.data() + t.first_pattern, t.pattern_count};
  }
  // Length in bytes of the patterns of the terminal.
  std::size_t length(Terminal terminal) const { return terminals_[terminal].depth; }
  std::size_t terminal_count() const { return terminals_.size(); }
  std::size_t pattern_count() const { return pattern_count_; }
  std::size_t max_pattern_length() const { return max_pattern_length_; }

 private:
  struct TerminalInfo {
    std::uint32_t depth = 0;
    Terminal next = no_terminal;
    std::uint32_t first_pattern = 0;
    std::uint32_t pattern_count = 0;
  };

  TermAutomaton() = default;

  // A state value is its row offset in table_ (a multiple of the row stride, at least 2) with
  // bit 0 set when a pattern ends there, so the scan tests for a match without another lookup.
  std::vector<State> table_;
  std::uint8_t byte_class_[256] = {};
  unsigned row_shift_ = 0;
  std::vector<Terminal> output_;  // per row: longest pattern ending there or at a suffix
  std::vector<TerminalInfo> terminals_;
  std::vector<std::uint32_t> pattern_ids_;
  std::size_t pattern_count_ = 0;
  std::size_t max_pattern_length_ = 0;
};

}  // namespace search
