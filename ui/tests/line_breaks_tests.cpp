// Lines broken where the script of the text lets a line break, measured at one point per character.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/line_breaks.hpp"

namespace {

float characters(std::size_t, std::string_view text) {
  return static_cast<float>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Each line as "r{run}@{x}:{text}" parts joined by "|"; a blank line is empty.
std::vector<std::string> describe(const std::vector<ui::TextLine>& lines) {
  std::vector<std::string> out;
  for (const ui::TextLine& line : lines) {
    std::string text;
    for (const ui::PlacedText& part : line) {
      if (!text.empty()) text += '|';
      text += "r" + std::to_string(part.run) + "@" + std::to_string(static_cast<int>(part.x)) + ":" + std::string(part.text);
    }
    out.push_back(text);
  }
  return out;
}

TEST(LineBreaks, OneTextBreaksWhereItsScriptAllows) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a line that fits is one part", "aaa bbb", 7, {"r0@0:aaa bbb"}},
      {"Latin wraps after the last blank that fits", "aaa bbb ccc", 9, {"r0@0:aaa bbb ", "r0@0:ccc"}},
      {"Chinese after a Latin word fills the line",
       "Notes \u5728\u529F\u80FD\u8868\u4E2D\u6309\u4E00\u4E0B\u986F\u793A", 10,
       {"r0@0:Notes \u5728\u529F\u80FD\u8868", "r0@0:\u4E2D\u6309\u4E00\u4E0B\u986F\u793A"}},
      {"Japanese breaks between characters, not before a prolonged sound mark or a full stop",
       "\u30C7\u30FC\u30BF\u30D9\u30FC\u30B9\u3092\u958B\u304D\u307E\u3059\u3002", 4,
       {"r0@0:\u30C7\u30FC\u30BF", "r0@0:\u30D9\u30FC\u30B9\u3092", "r0@0:\u958B\u304D\u307E",
        "r0@0:\u3059\u3002"}},
      {"Thai breaks between words, not inside one",
       "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E07\u0E48\u0E32\u0E22\u0E21\u0E32\u0E01", 9,
       {"r0@0:\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", "r0@0:\u0E07\u0E48\u0E32\u0E22\u0E21\u0E32\u0E01"}},
      {"Korean keeps its words whole and breaks at blanks", "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4", 7,
       {"r0@0:\uD55C\uAD6D\uC5B4 ", "r0@0:\uBB38\uC7A5\uC785\uB2C8\uB2E4"}},
      {"line feeds end lines; blank lines kept, trailing ones dropped", "a\n\nb\n\n", 5, {"r0@0:a", "", "r0@0:b"}},
      {"no width wraps nothing", "aaa bbb ccc", 0, {"r0@0:aaa bbb ccc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(ui::break_lines(c.text, c.width, characters)), c.lines) << c.name;
  }
}

// Runs lay out as one text: a word is not split where two runs meet, and a run wraps inside itself.
TEST(LineBreaks, RunsLayOutAsOneText) {
  ui::LineBreaker breaker(8, characters);
  breaker.add(0, "\u2026pay ");
  breaker.add(1, "acme");
  breaker.add(2, "corp now\u2026");
  EXPECT_EQ(describe(breaker.finish()), (std::vector<std::string>{"r0@0:\u2026pay ", "r1@0:acme|r2@4:corp ", "r2@0:now\u2026"}));
}

}  // namespace
