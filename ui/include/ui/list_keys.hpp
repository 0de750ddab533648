#pragma once
// The keys every list of the program moves its selection with.

#include <cstddef>
#include <optional>

namespace ui {

enum class NavigationKey { None, Up, Down, PageUp, PageDown, Home, End };

// Rows a Page Up or Page Down moves.
inline constexpr std::size_t kPageRows = 15;

// The list key pressed this frame (repeats included), by precedence Down, Up, Page Down, Page Up,
// Home, End; none while a widget holds the keyboard focus.
NavigationKey read_navigation_key();

// Where `key` moves a selection in a list of `count` rows. With no selection End goes to the last
// row and every other key to the first; with no key or no rows nothing moves.
std::optional<std::size_t> step_list_position(NavigationKey key, std::optional<std::size_t> position,
                                              std::size_t count);

// Whether the key of an ASCII upper-case letter was pressed this frame (the window's key codes for
// letters are their upper-case ASCII codes); false while a widget holds the keyboard focus.
bool letter_key_pressed(char upper_case_letter);

// Whether Shift is held.
bool shift_held();

struct ListKeyOutcome {
  bool selection_changed = false;
  bool enter_pressed = false;
};

// Moves `selection` by this frame's list key and keeps it inside the list (a list that shrank puts it
// on its last row); Enter counts only with a selection and no widget holding the keyboard focus.
ListKeyOutcome navigate_list_by_keys(std::optional<std::size_t>& selection, std::size_t count);

}  // namespace ui
