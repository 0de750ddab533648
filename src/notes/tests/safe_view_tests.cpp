#include "notes/safe_view.hpp"

#include <gtest/gtest.h>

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
  for (int i = 0; i < 25; ++i) body += "http://host" + std::to_string(i) + ".test/ ";
  const std::vector<std::string> listed = notes::list_remote_references(body);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.back(), "http://host19.test/");
}

}  // namespace
