#include "search/term_automaton.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace search {

namespace {
constexpr std::uint32_t absent = UINT32_MAX;
}  // namespace

base::Result<TermAutomaton> TermAutomaton::build(const std::vector<std::string>& patterns,
                                                 bool fold_ascii_upper) {
  TermAutomaton a;
  a.pattern_count_ = patterns.size();

  // Byte classes: every byte that occurs in a pattern has a class of its own, every other byte
  // shares class 0, so rows are only as wide as the patterns' alphabet.
  std::uint8_t pattern_class[256] = {};
  for (const auto& p : patterns) {
    if (p.empty()) return base::fail(std::string("empty pattern"));
    for (const char ch : p) pattern_class[static_cast<unsigned char>(ch)] = 1;
    a.max_pattern_length_ = std::max(a.max_pattern_length_, p.size());
  }
  unsigned classes = 1;
  for (unsigned b = 0; b < 256; ++b) {
    if (pattern_class[b] != 0) pattern_class[b] = static_cast<std::uint8_t>(classes++);
  }
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned read_as = fold_ascii_upper && b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
    a.byte_class_[b] = pattern_class[read_as];
  }
  const std::size_t stride = std::bit_ceil(std::max(classes, 2u));
  a.row_shift_ = static_cast<unsigned>(std::countr_zero(stride));
  const std::size_t max_rows = max_table_bytes / sizeof(State) / stride;

  // The trie, with row numbers as transitions while it is built. It has at most one row per
  // pattern byte plus the root, and never more rows than the table cap allows.
  std::size_t row_bound = 1;
  for (const auto& p : patterns) row_bound += p.size();
  std::vector<std::uint32_t> trie;
  trie.reserve(std::min(row_bound, max_rows) * stride);
  trie.assign(stride, absent);
  std::vector<Terminal> own_terminal(1, no_terminal);
  std::vector<std::vector<std::uint32_t>> terminal_patterns;
  std::vector<std::uint32_t> terminal_rows;
  for (std::uint32_t id = 0; id < patterns.size(); ++id) {
    std::uint32_t row = 0;
    for (const char ch : patterns[id]) {
      const std::size_t cell = row * stride + pattern_class[static_cast<unsigned char>(ch)];
      if (trie[cell] == absent) {
        const std::size_t rows = own_terminal.size();
        if (rows >= max_rows) {
          return base::fail("the term list needs more than " + std::to_string(max_table_bytes >> 20) +
                            " MiB of automaton states");
        }
        trie[cell] = static_cast<std::uint32_t>(rows);
        trie.resize(trie.size() + stride, absent);
        own_terminal.push_back(no_terminal);
      }
      row = trie[cell];
    }
    if (own_terminal[row] == no_terminal) {
      own_terminal[row] = static_cast<Terminal>(terminal_patterns.size());
      terminal_patterns.emplace_back();
      terminal_rows.push_back(row);
      a.terminals_.push_back(TerminalInfo{static_cast<std::uint32_t>(patterns[id].size())});
    }
    terminal_patterns[own_terminal[row]].push_back(id);
  }

  // Failure links in breadth-first order turn the trie into a full transition table: a missing
  // transition is the one of the longest proper suffix that is also a trie state.
  const std::size_t rows = own_terminal.size();
  std::vector<std::uint32_t> fail(rows, 0);
  a.output_.assign(rows, no_terminal);
  std::vector<std::uint32_t> queue;
  queue.reserve(rows);
  queue.push_back(0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t row = queue[head];
    const std::uint32_t suffix = fail[row];
    a.output_[row] = own_terminal[row] != no_terminal ? own_terminal[row] : a.output_[suffix];
    if (own_terminal[row] != no_terminal) a.terminals_[own_terminal[row]].next = a.output_[suffix];
    for (std::size_t c = 0; c < classes; ++c) {
      std::uint32_t& cell = trie[row * stride + c];
      if (cell == absent) {
        cell = row == 0 ? 0 : trie[suffix * stride + c];
      } else {
        fail[cell] = row == 0 ? 0 : trie[suffix * stride + c];
        queue.push_back(cell);
      }
    }
    for (std::size_t c = classes; c < stride; ++c) trie[row * stride + c] = 0;
  }

  a.table_.resize(trie.size());
  for (std::size_t i = 0; i < trie.size(); ++i) {
    const std::uint32_t target = trie[i];
    a.table_[i] = (target << a.row_shift_) | (a.output_[target] != no_terminal ? 1u : 0u);
  }
  for (std::size_t t = 0; t < a.terminals_.size(); ++t) {
    a.terminals_[t].first_pattern = static_cast<std::uint32_t>(a.pattern_ids_.size());
    a.terminals_[t].pattern_count = static_cast<std::uint32_t>(terminal_patterns[t].size());
    a.pattern_ids_.insert(a.pattern_ids_.end(), terminal_patterns[t].begin(), terminal_patterns[t].end());
  }
  return a;
}

}  // namespace search
