#pragma once
// Small widgets several panels share. Each returns true in the frame it is activated: clicked, or
// activated from the keyboard while it has the focus.

#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ui/fonts.hpp"
#include "ui/line_breaks.hpp"
#include "ui/palette.hpp"

namespace ui {

// The size of a text drawn in a family at a size, on one line.
ImVec2 text_extent(Family family, float size, std::string_view text);

// Text drawn as given (never as a format string) at a size, in a colour and family.
void add_text(std::string_view text, float size, Color color, Family family = Family::Proportional);

// Text drawn as given, in lines broken where its script lets a line break (ui::LineBreaker) at the
// current wrap position, or at the right edge of the content region when none is set. Each line is
// an item of its own, the lines one under the other with no gap; the last item is their group (a
// trace records both, see TracedItem::Kind::TextBlock).
void add_wrapped_text(std::string_view text, float size, Color color, Family family = Family::Proportional);

// A part of a wrapped text in a style of its own.
struct StyledText {
  std::string_view text;
  float size = 0;
  Color color;
  Family family = Family::Proportional;
};
// The parts drawn one after another as one text, wrapped as add_wrapped_text wraps. Nothing is drawn
// for no parts.
void add_wrapped_texts(std::span<const StyledText> parts);

// One laid-out line drawn from the cursor: each part by `draw_part`, the first where the cursor
// stands, the others at their places on its line. A blank line takes the height of a line of
// `family` at `size`.
void draw_text_line(const TextLine& line, Family family, float size,
                    const std::function<void(const PlacedText& part)>& draw_part);

// The width of `text` drawn at `size` points in `family`.
float text_width(std::string_view text, float size, Family family = Family::Proportional);

// `text` cut in its middle (shared::cut_in_middle) to the most characters that fit `width` points
// in the family and size given; unchanged when it fits whole. With a `lead`, the text is measured as
// drawn after it, lead and text together in `width` (the lead is never cut and not returned).
std::string fit_in_middle(std::string_view text, float width, float size, Family family = Family::Proportional,
                          std::string_view lead = {});

// The label of a selectable row drawn over the last item (the row) at `offset` from its top left,
// in the family's font at `size`, and recorded as a button with the hover text given.
void add_row_label(std::string_view label, ImVec2 offset, float size, Color color, std::string_view hover_text,
                   Family family = Family::Proportional);

// A name drawn on one line within `width` points, cut in its middle when it is wider; the whole
// text shows on hover when it was cut.
void add_name_text(std::string_view text, float width, float size, Color color, Family family = Family::Proportional);

// Shows `whole` as the hover text of the last item when the item shows it cut (`shown` differs).
void whole_text_on_hover(std::string_view shown, std::string_view whole);

// Continues the row beside the last item when an item `width` wide still fits before the right
// edge of the window's content region; otherwise the item starts a new line.
void same_line_if_fits(float width);

// For the item about to be drawn, `width` wide, after the caller continued a row (SameLine): when
// it would pass the right edge of the content region it starts a new line instead, so that a row
// of controls wraps in a narrow pane rather than being cut at its edge.
void wrap_if_past_edge(float width);

// The widths of a check box (or radio button) with this label and of a button (small or not) with
// this caption, in the current font and style; an "##" identity suffix takes no room.
float checkbox_width(const char* label);
float button_width(const char* caption);

// Shows the hover text (when not empty) as the tooltip of the last item while it is hovered.
void hover_text_for_last_item(std::string_view hover_text);

// A button at least 28 x 28 showing a Phosphor icon at 16 points; the hover text is its tooltip
// and, being unique among the icon buttons of a window, also its identity.
bool add_icon_button(const Palette& palette, char32_t icon, const char* hover_text);

// A frameless button showing a Phosphor icon at `icon_size` points in the text colour, centred in
// `size`; only while the pointer is over it is it filled, in the border colour with corners of
// `corner_radius`. The hover text is its tooltip; its identity is the hover text within the
// current ID scope.
bool add_frameless_icon_button(const Palette& palette, char32_t icon, float icon_size, ImVec2 size, float corner_radius,
                               const char* hover_text);

// The large action button: at least 220 x 44, accent fill, the icon at 20 points and the caption
// at 15 points in black.
bool add_heading_button(const Palette& palette, char32_t icon, std::string_view caption);

// A label in a cell `label_width` wide and 16 high followed by its value, both at 11 points. Inside
// a card a long value wraps at the card's margin and the row takes the height of its lines.
void add_label_value_row(const Palette& palette, std::string_view label, std::string_view value,
                         bool monospace, float label_width = 120);

// A label and its value side by side, with no fixed cell.
void add_label_value_pair(const Palette& palette, std::string_view label, std::string_view value);

// A card over the available width: raised surface fill, a 1-point border, corner radius 8 and an
// inner margin of 14 left and right and 12 top and bottom around what is drawn while it lives.
class Card {
 public:
  explicit Card(const Palette& palette);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // The width between the inner margins, where text wraps.
  float text_width() const;

 private:
  const Palette& palette_;
  float min_x_ = 0, min_y_ = 0, width_ = 0;
};

// A text button that can be disabled; the hover text shows as its tooltip, also while disabled.
// Returns true only when it is enabled and activated. A caption may end in an "##" or "###" identity
// suffix, which is not shown. It is at least `min_size` wide and high, larger when its caption needs.
bool add_action_button(std::string_view caption, bool enabled = true, std::string_view hover_text = {},
                       ImVec2 min_size = ImVec2(0, 0));
// The same button with C-string texts: no hover text when none is given.
bool add_button(const char* caption, const char* hover_text = nullptr, bool enabled = true);

// The resize callback of an input field whose buffer is the std::string passed as its user data
// (with ImGuiInputTextFlags_CallbackResize).
int resize_string(ImGuiInputTextCallbackData* data);

// A text box over a std::string; returns true when the text changed (or, with EnterReturnsTrue,
// when Enter was pressed). `hint` is drawn while the box is empty.
bool edit_text(const char* id, std::string& text, ImVec2 size, bool multiline, const char* hint,
               ImGuiInputTextFlags flags, const Palette& palette);

// A multi-line text box over a std::string whose lines wrap within its width, where a line is full;
// the string keeps exactly what was typed. Undo is not offered. Returns true when the text changed.
bool edit_wrapped_text(const char* id, std::string& text, ImVec2 size, const char* hint, const Palette& palette);

// The Close button of the program's windows: clears `open` when activated.
void add_close_button(bool& open);

}  // namespace ui
