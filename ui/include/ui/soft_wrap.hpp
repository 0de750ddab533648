#pragma once
// A multi-line edit that wraps its text within its width. The toolkit's edit breaks lines only at
// line feeds, so the edit is given the text with a line feed inserted wherever a line is full (a
// soft break); after each edit the soft breaks are taken out again, so that the stored text stays
// exactly what was typed, and the result is wrapped anew. Positions are byte offsets.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// How many bytes of `line` (the rest of one line of the text, without its line feed) fit on one
// shown line. It may stop before blanks, which then stay at the end of the shown line.
using FittingBytes = std::function<std::size_t(std::string_view line)>;

// A stored text as the edit shows it.
struct SoftWrappedText {
  std::string shown;                // the text with a line feed at each soft break
  std::vector<std::size_t> breaks;  // the offsets in `shown` of the soft breaks, ascending

  // The offset in the stored text of an offset in `shown`.
  std::size_t stored_offset(std::size_t shown_offset) const;
  // The offset in `shown` of an offset in the stored text; at a soft break, the one after it (the
  // start of the next shown line).
  std::size_t shown_offset(std::size_t stored_offset) const;
};

SoftWrappedText soft_wrap(std::string_view stored, const FittingBytes& fitting_bytes);

// The shown text after the toolkit edited it, with the cursor and the selection in it.
struct ShownEdit {
  std::string_view shown;
  std::size_t cursor = 0, selection_start = 0, selection_end = 0;
  // Which neighbour an edit that removed only a soft break takes away instead (the break itself
  // comes back with the next wrap): the character before it (Backspace) or after it (Delete).
  bool erase_backward = true;
};

// The stored text after the edit, wrapped anew, with the cursor and the selection in the new shown
// text, and the stored text the edit removed.
struct FollowedEdit {
  std::string stored;
  SoftWrappedText wrapped;
  std::size_t cursor = 0, selection_start = 0, selection_end = 0;
  std::string removed;
};

FollowedEdit follow_shown_edit(const SoftWrappedText& before, const ShownEdit& after, const FittingBytes& fitting_bytes);

}  // namespace ui
