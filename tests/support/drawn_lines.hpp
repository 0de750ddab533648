#pragma once
// The lines a frame drew for a text, read from the draw trace: the traced texts grouped into lines
// by their top edge, and the drawn lines that show each line of the text.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace test_support
