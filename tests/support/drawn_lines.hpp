#pragma once
// The lines a frame drew for a text, read from the draw trace: the traced texts grouped into lines
// by their top edge, the drawn lines that show each line of the text, and whether each drawn line
// was full before the text wrapped.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text.hpp"
#include "ui/draw_trace.hpp"

namespace test_support {

struct DrawnLine {
  float x = 0, right = 0, y = 0;
  std::string text;
};

// The texts traced after the first item whose text is `after` and before the next item whose text
// is `before`, in lines: an item whose top differs from the line's starts the next line.
inline std::vector<DrawnLine> drawn_lines(const ui::DrawTrace& trace, std::string_view after, std::string_view before) {
  std::vector<DrawnLine> lines;
  bool inside = false;
  for (const ui::TracedItem& item : trace.items) {
    if (!inside) {
      inside = item.text == after;
      continue;
    }
    if (item.text == before) break;
    if (item.kind != ui::TracedItem::Kind::Text) continue;
    if (lines.empty() || std::fabs(lines.back().y - item.y) > 0.5f) {
      lines.push_back({item.x, item.x + item.width, item.y, item.text});
    } else {
      lines.back().right = item.x + item.width;
      lines.back().text += item.text;
    }
  }
  return lines;
}

// For each line of `text` that is not blank, in order, the drawn lines that together show it; none
// when the drawn lines do not join up to exactly the text's lines.
inline std::optional<std::vector<std::vector<DrawnLine>>> match_text_lines(const std::vector<DrawnLine>& drawn,
                                                                           std::string_view text) {
  std::vector<std::vector<DrawnLine>> matched;
  std::size_t next = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, feed - start);
    start = feed + 1;
    if (line.empty()) continue;
    std::vector<DrawnLine> parts;
    std::string joined;
    while (joined.size() < line.size() && next < drawn.size()) {
      joined += drawn[next].text;
      parts.push_back(drawn[next++]);
    }
    if (joined != line) return std::nullopt;
    matched.push_back(std::move(parts));
  }
  if (next != drawn.size()) return std::nullopt;
  return matched;
}

// How the word a drawn line starts with is told: in a text made of `words`, the word of them the
// line starts with (a line may start nowhere else); otherwise up to the first blank, and in text
// without blanks at most `characters` characters.
struct WordRule {
  std::size_t characters = std::string_view::npos;
  std::span<const std::string_view> words;
};
// Spaced text: a word runs to a blank.
inline constexpr WordRule kSpacedWords{};
// Chinese and Japanese may break between any two characters, but not ahead of a closing mark: when
// such a line wraps, the first two characters of the next line did not fit.
inline constexpr WordRule kIdeographicWords{2, {}};

inline std::string_view first_word(std::string_view line, const WordRule& rule) {
  if (!rule.words.empty()) {
    std::string_view word;
    for (const std::string_view candidate : rule.words) {
      if (line.starts_with(candidate) && candidate.size() > word.size()) word = candidate;
    }
    EXPECT_FALSE(word.empty()) << "a line starts inside a word: " << line;
    return word;
  }
  std::size_t end = 0;
  for (std::size_t characters = 0; end < line.size() && characters < rule.characters; ++characters) {
    std::size_t next = end;
    if (shared::next_scalar(line, next) == ' ') break;
    end = next;
  }
  return line.substr(0, end);
}

// The width of the word a drawn line's text starts with: the least that the line before it could
// not take when it wrapped.
using FirstWordWidth = std::function<float(std::string_view line)>;

// Checks that the drawn lines of one line of a text start at `left` and end by `right` (the blanks
// that end a line may pass it), and that each wraps only where the next line's first word did not
// fit: no line breaks where the text has none and the width does not force one.
inline void expect_filled_lines(const std::vector<DrawnLine>& lines, float left, float right,
                                const FirstWordWidth& first_word_width) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].x, left, 0.5f) << lines[i].text;
    const bool blank_ends = !lines[i].text.empty() && lines[i].text.back() == ' ';
    EXPECT_LE(lines[i].right, right + (blank_ends ? 8 : 1)) << lines[i].text;
    if (i + 1 < lines.size()) {
      EXPECT_GT(lines[i].right + first_word_width(lines[i + 1].text), right)
          << "the line wraps before it is full: " << lines[i].text;
    }
  }
}

}  // namespace test_support
