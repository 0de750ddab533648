#include <gtest/gtest.h>

#include "shared/text.hpp"

namespace {

using namespace shared;

TEST(Text, LossyDecodingReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      // Runs of eight ASCII bytes are passed over a word at a time: what follows them still counts.
      {"abcdefgh\xFF", "abcdefgh\xEF\xBF\xBD"},
      {"abcdefg\xC3\xA9" "abcdefgh", "abcdefg\xC3\xA9" "abcdefgh"},  // a sequence across a word's end
      {"abcdefghabcdefg\xE2\x82", "abcdefghabcdefg\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TruncationCountsCharactersNotBytes) {
  const std::string t28(28, 'x');
  EXPECT_EQ(truncate_with_ellipsis(t28, 28), t28);
  EXPECT_EQ(truncate_with_ellipsis(t28 + "y", 28), std::string(27, 'x') + "\xE2\x80\xA6");
  // Non-ASCII counts as one character each and is never cut in the middle.
  const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4";  // four letters, eight bytes
  EXPECT_EQ(truncate_with_ellipsis(greek, 4), greek);
  EXPECT_EQ(truncate_with_ellipsis(greek, 3), "\xCE\xB1\xCE\xB2\xE2\x80\xA6");
  EXPECT_EQ(truncate_with_ellipsis(greek, 1), "\xE2\x80\xA6");
  EXPECT_EQ(count_chars(truncate_with_ellipsis(greek, 3)), 3u);
}

TEST(Text, CutInTheMiddleKeepsTheEndAndTheExtension) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::string dots = "\xE2\x80\xA6";
  const std::vector<Case> cases = {
      {"short.nsf", 9, "short.nsf"},
      // Names of one folder that differ only towards their end stay apart.
      {"HCL-TECH-SOFTWARE__domino-jnx__knowndt.nsf", 28, "HCL-TECH-" + dots + "o-jnx__knowndt.nsf"},
      {"HCL-TECH-SOFTWARE__domino-jnx__sample.nsf", 28, "HCL-TECH-" + dots + "no-jnx__sample.nsf"},
      // The end keeps two thirds, and at least the extension.
      {"abcdefghij", 5, "a" + dots + "hij"},
      {"abcdefghij.quarterly", 12, "a" + dots + ".quarterly"},
      // An extension as long as what is kept gives way to the usual split; a point in a folder is none.
      {"a.bcdefghijk", 5, "a" + dots + "ijk"},
      {"/case.d/abcdefghij", 7, "/c" + dots + "ghij"},
      // Characters, not bytes, and never half a character.
      {"\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5.txt", 6, "\xCE\xB1" + dots + ".txt"},
      {"abc", 1, dots},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_in_middle(c.in, c.max), c.out) << c.in << " to " << c.max;
    EXPECT_EQ(count_chars(cut_in_middle(c.in, c.max)), std::min(c.max, count_chars(c.in))) << c.in;
  }
}

TEST(Text, PaddingCountsCharacters) {
  EXPECT_EQ(pad_right("\xC3\xA9t\xC3\xA9", 5), "\xC3\xA9t\xC3\xA9  ");
  EXPECT_EQ(pad_left("ab", 4), "  ab");
  EXPECT_EQ(pad_right("toolong", 3), "toolong");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 a b\r\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \r\n"), "");
  EXPECT_EQ(trim_unicode_white_space("\x0B\x0C" "x\x1F"), "x\x1F");  // U+001F is not white space
  EXPECT_EQ(trim_unicode_white_space("\xEF\xBB\xBFkey"), "\xEF\xBB\xBFkey");  // BOM is not white space
}

}  // namespace
