// The wrapped edit's text: soft breaks where a line is full, and edits of the shown text followed
// back to the stored text, which never holds a soft break.

#include "ui/soft_wrap.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

// Lines of at most `width` characters (ASCII here), broken after the last blank that fits, or
// inside a word longer than a line.
FittingBytes columns(std::size_t width) {
  return [width](std::string_view line) -> std::size_t {
    if (line.size() <= width) return line.size();
    const std::size_t blank = line.substr(0, width + 1).rfind(' ');
    return blank == std::string_view::npos || blank == 0 ? width : blank;
  };
}

TEST(SoftWrap, BreaksFullLinesOnly) {
  const struct {
    std::string stored;
    std::string shown;
    std::vector<std::size_t> breaks;
  } cases[] = {
      {"the quick brown fox jumps", "the quick \nbrown fox \njumps", {10, 21}},
      {"short\nlines stay", "short\nlines stay", {}},
      {"abcdefghijklmno", "abcdefghij\nklmno", {10}},
      {"exactly 10\n", "exactly 10\n", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const SoftWrappedText wrapped = soft_wrap(c.stored, columns(10));
    EXPECT_EQ(wrapped.shown, c.shown) << c.stored;
    EXPECT_EQ(wrapped.breaks, c.breaks) << c.stored;
  }
  const SoftWrappedText wrapped = soft_wrap("the quick brown fox jumps", columns(10));
  EXPECT_EQ(wrapped.stored_offset(10), 10u);  // the end of the first shown line
  EXPECT_EQ(wrapped.stored_offset(11), 10u);  // the start of the second
  EXPECT_EQ(wrapped.shown_offset(10), 11u);
  EXPECT_EQ(wrapped.shown_offset(25), 27u);
}

// Each case edits "the quick \nbrown fox" (a soft break after "quick ") as the toolkit would.
TEST(SoftWrap, EditsOfTheShownTextChangeOnlyWhatWasTyped) {
  const SoftWrappedText before = soft_wrap("the quick brown fox", columns(10));
  ASSERT_EQ(before.shown, "the quick \nbrown fox");
  const struct {
    const char* name;
    std::string after;
    std::size_t cursor;
    bool erase_backward;
    std::string stored, shown;
    std::size_t shown_cursor;
    std::string removed;
  } cases[] = {
      {"typed at the end", "the quick \nbrown fox jumps", 26, true, "the quick brown fox jumps",
       "the quick \nbrown fox \njumps", 27, ""},
      {"typed on the first line", "the very quick \nbrown fox", 9, true, "the very quick brown fox",
       "the very \nquick \nbrown fox", 10, ""},
      {"Backspace at a shown line's start", "the quick brown fox", 10, true, "the quickbrown fox",
       "the \nquickbrown \nfox", 10, " "},
      {"Delete at a shown line's end", "the quick brown fox", 10, false, "the quick rown fox", "the quick \nrown fox",
       11, "b"},
      {"Enter at a shown line's start", "the quick \n\nbrown fox", 12, true, "the quick \nbrown fox",
       "the quick \nbrown fox", 11, ""},
      {"a cut across the break", "the  fox", 4, true, "the  fox", "the  fox", 4, "quick brown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FollowedEdit followed =
        follow_shown_edit(before, {c.after, c.cursor, c.cursor, c.cursor, c.erase_backward}, columns(10));
    EXPECT_EQ(followed.stored, c.stored);
    EXPECT_EQ(followed.wrapped.shown, c.shown);
    EXPECT_EQ(followed.cursor, c.shown_cursor);
    EXPECT_EQ(followed.selection_start, c.shown_cursor);
    EXPECT_EQ(followed.removed, c.removed);
  }
}

// A wider edit (a resized window) wraps the same stored text anew, without an edit.
TEST(SoftWrap, ANewWidthRewrapsWithoutChangingTheText) {
  const SoftWrappedText narrow = soft_wrap("the quick brown fox", columns(10));
  const FollowedEdit wide = follow_shown_edit(narrow, {narrow.shown, 13, 4, 13}, columns(40));
  EXPECT_EQ(wide.stored, "the quick brown fox");
  EXPECT_EQ(wide.wrapped.shown, "the quick brown fox");
  EXPECT_EQ(wide.cursor, 12u);
  EXPECT_EQ(wide.selection_start, 4u);
}

}  // namespace
}  // namespace ui
