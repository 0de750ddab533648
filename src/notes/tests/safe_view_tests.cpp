/*
 * Checks three treatments of note text: hidden characters become visible code point markers and
 * are counted by class, web references are collected, and styled runs are laid out as wrapped
 * lines. The layout measures text through a callback; the one used here counts characters, so
 * widths and x positions in the tables are plain character counts. A helper turns the laid-out
 * parts into short strings that the expected tables can spell out.
 */
#include "notes/safe_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using notes::HiddenCharacterClass;

TEST(SafeView, HiddenCharactersAreCountedAndMarked) {
  struct Case {
    const char* name;
    std::string text;
    std::string safe_text;
    std::string warning;
  };
  // The NUL is appended as a one-character string because a literal would end at it. The warning
  // names the classes found with their counts, and the noun keeps its form for any number; where
  // nothing is replaced the warning is empty.
  const std::vector<Case> cases = {
      {"right-to-left override", "invoice\u202Efdp.exe", "invoice\u2039U+202E\u203Afdp.exe", "1 bidirectional control"},
      {"zero-width spaces and a NUL", std::string("pay\u200Bpal\u200B") + std::string(1, '\0'),
       "pay\u2039U+200B\u203Apal\u2039U+200B\u203A\u2039U+0000\u203A", "2 zero-width character, 1 control character"},
      {"Arabic letter mark", "a\u061Cb", "a\u2039U+061C\u203Ab", "1 bidirectional control"},
      {"isolates and marks", "\u2066x\u2069\u200E", "\u2039U+2066\u203Ax\u2039U+2069\u203A\u2039U+200E\u203A",
       "3 bidirectional control"},
      {"other format characters", "soft\u00ADhyphen\u2063\U000E0041",
       "soft\u2039U+00AD\u203Ahyphen\u2039U+2063\u203A\u2039U+E0041\u203A", "3 zero-width character"},
      {"C1 control and DEL", "a\u0085b\x7F", "a\u2039U+0085\u203Ab\u2039U+007F\u203A", "2 control character"},
      {"tab, line breaks, U+2028 and U+00A0 stay", "a\tb\r\nc\u2028d\u00A0e", "a\tb\r\nc\u2028d\u00A0e", ""},
  };
  for (const Case& c : cases) {
    const notes::MarkedText marked = notes::mark_hidden_characters(c.text);
    EXPECT_EQ(marked.safe_text, c.safe_text) << c.name;
    EXPECT_EQ(notes::describe_hidden_counts(marked.counts), c.warning) << c.name;
  }
}

TEST(SafeView, RemoteReferencesAreListedOnceAndTrimmed) {
  // The scheme is matched in any letter case and listed as typed; a closing period, bracket, comma
  // or quote is not part of the reference. Duplicates are compared exactly, so the repeated b.test
  // entry is dropped while the one written B.test stays. A scheme with nothing after it is listed
  // too.
  const std::string body =
      "See HTTPS://Example.com/a. Also (http://b.test/x), <img src=\"http://track.test/p.gif\"> "
      "and 'http://c.test/q'; http://b.test/x again, http://B.test/x differs; httpx://no http:/no "
      "http://";
  EXPECT_EQ(notes::list_remote_references(body),
            (std::vector<std::string>{"HTTPS://Example.com/a", "http://b.test/x", "http://track.test/p.gif",
                                      "http://c.test/q", "http://B.test/x", "http://"}));
}

TEST(SafeView, RemoteReferencesStopAtTwenty) {
  std::string body;
  // Hosts 0 to 24 all differ, so only the limit can shorten the list; the twentieth entry is host
  // 19.
  for (int i = 0; i < 25; ++i) body += "http://host" + std::to_string(i) + ".test/ ";
  const std::vector<std::string> listed = notes::list_remote_references(body);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.back(), "http://host19.test/");
}

// Each laid-out line as "r{run}@{x}:{text}" parts joined by "|"; a blank line is empty.
std::vector<std::string> describe_lines(const std::vector<notes::EmphasisLine>& lines) {
  std::vector<std::string> out;
  for (const notes::EmphasisLine& line : lines) {
    std::string text;
    for (const notes::PlacedText& part : line) {
      // A line without parts leaves the text empty, which is how blank lines appear in the
      // expected tables.
      if (!text.empty()) text += '|';
      text += "r" + std::to_string(part.run) + "@" + std::to_string(static_cast<int>(part.x)) + ":" + std::string(part.text);
    }
    out.push_back(text);
  }
  return out;
}

// One point per character, whatever the style.
float characters(const nsf::TextRun&, std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): the two bytes C3 A4 count
  // as one character.
  return static_cast<float>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// breaks_before is the number of line feeds ahead of the run; the style flags that are not
// parameters stay false.
nsf::TextRun run(std::string text, std::uint32_t breaks_before, bool italic = false, bool paragraph_start = false) {
  return nsf::TextRun{std::move(text), false, italic, false, false, paragraph_start, breaks_before};
}

TEST(SafeView, EmphasisLinesFollowTheLinesOfTheText) {
  struct Case {
    const char* name;
    std::vector<nsf::TextRun> runs;
    // In characters; 0 turns wrapping off.
    float width;
    std::vector<std::string> lines;
  };
  // Three line feeds before B leave two blank lines. At width 10, "aaa bbb ccc" would need 11, so
  // the line ends after the second blank, which stays on it. At width 6, "bb" and "cc" form one
  // word of 4 across two runs; after "aa " it would reach 7, so both move down together. The
  // closing mark U+3002 would be the sixth character of a line five wide, so the fifth ideograph
  // moves down with it.
  const std::vector<Case> cases = {
      {"every run after a line feed starts at the left edge",
       {run("Refer to the ", 0), run("Notes 5 Help", 1, true), run(" database.", 1)},
       40,
       {"r0@0:Refer to the ", "r1@0:Notes 5 Help", "r2@0: database."}},
      {"runs with no line feed between them share a line",
       {run("plain ", 0), run("italic", 0, true), run(" plain", 0)},
       40,
       {"r0@0:plain |r1@6:italic|r2@12: plain"}},
      {"blank lines between runs are kept", {run("A", 0), run("B", 3)}, 40, {"r0@0:A", "", "", "r1@0:B"}},
      {"line feeds inside a run; blank lines at the end trimmed", {run("one\ntwo\n\nthree\n\n", 0)}, 40,
       {"r0@0:one", "r0@0:two", "", "r0@0:three"}},
      {"blank lines ahead of the first run are not drawn", {run("A", 2)}, 40, {"r0@0:A"}},
      {"the runs of one paragraph share a line, the next paragraph starts at the left edge",
       {run("Ignore ", 0, false, true), run("this", 0, true), run(" only", 0), run("Next", 1, false, true)},
       40,
       {"r0@0:Ignore |r1@7:this|r2@11: only", "r3@0:Next"}},
      {"long lines wrap after the last blank that fits", {run("aaa bbb ccc dd", 0)}, 10,
       {"r0@0:aaa bbb ", "r0@0:ccc dd"}},
      {"wrapping crosses runs", {run("aaaa ", 0), run("bbbb cc", 0, true)}, 8, {"r0@0:aaaa ", "r1@0:bbbb cc"}},
      {"a word wider than the line is cut between characters", {run("ab abcdefghij", 0)}, 6,
       {"r0@0:ab ", "r0@0:abcdef", "r0@0:ghij"}},
      {"text without blanks fills the line before it wraps",
       {run("ab ", 0), run("\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D\u4E03\u516B", 0, true)}, 6,
       {"r0@0:ab |r1@3:\u4E00\u4E8C\u4E09", "r1@0:\u56DB\u4E94\u516D\u4E03\u516B"}},
      {"a closing mark does not start a line", {run("\u4E00\u4E8C\u4E09\u56DB\u4E94\u3002", 0)}, 5,
       {"r0@0:\u4E00\u4E8C\u4E09\u56DB", "r0@0:\u4E94\u3002"}},
      {"Korean words stay whole", {run("\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4", 0)}, 7,
       {"r0@0:\uD55C\uAD6D\uC5B4 ", "r0@0:\uBB38\uC7A5\uC785\uB2C8\uB2E4"}},
      {"a word runs across runs: no break where no blank parts them", {run("aa ", 0), run("bb", 0, true), run("cc dd", 0)},
       6, {"r0@0:aa ", "r1@0:bb|r2@2:cc ", "r2@0:dd"}},
      {"cutting keeps whole characters", {run("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6", 0)}, 3,
       {"r0@0:\xC3\xA4\xC3\xA4\xC3\xA4", "r0@0:\xC3\xA4 \xC3\xB6"}},
      {"no width wraps nothing", {run("aaa bbb ccc", 0)}, 0, {"r0@0:aaa bbb ccc"}},
      {"indentation at the start of a line is kept", {run("  x", 0), run("\ty", 1)}, 40, {"r0@0:  x", "r1@0:\ty"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_lines(notes::lay_out_emphasis_lines(c.runs, c.width, characters)), c.lines) << c.name;
  }
}

}  // namespace
