#pragma once
// A record of what the program's widgets drew in a frame: texts, buttons with their hover texts
// and whether they could be used, where they lie, and the font that drew them: its size and the
// face of each character. Nothing is recorded unless a trace is installed on the drawing thread;
// tests install one to read a frame without a screen. Every text given to it that was drawn
// without asking the font atlas first has its missing characters made (request_glyphs_after_drawing),
// traced or not, so that a frame draws the same characters whether a test watches it or not.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/palette.hpp"

struct ImFont;

namespace ui {

// One character of a traced text and the key of the face that drew it (see glyph_face); an empty
// face means the font has no glyph for it and drew the replacement mark.
struct TracedGlyph {
  char32_t code_point = 0;
  std::string_view face;
};

struct TracedItem {
  // A text drawn in several lines is recorded line by line as Text items, and also whole, ahead of
  // its lines, as a TextBlock over the rectangle of all its lines.
  enum class Kind { Text, Button, TextBlock };
  Kind kind = Kind::Text;
  std::string text;     // the text drawn, or the button's caption or icon
  std::string tooltip;  // a button's hover text
  bool enabled = true;
  Color color;          // the colour of the text
  float size = 0;       // the text size in points the view asked for
  float x = 0, y = 0, width = 0, height = 0;  // screen rectangle
  // The visible area it was drawn into (the clip rectangle of its window, cell or canvas), so that
  // a test can tell an item cut at a pane's edge.
  float clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
  float corner_radius = 0;  // the corner radius of a button's frame, where the button records it
  std::string face;  // the first face of the font current when it was recorded (see first_face)
  // The size the font current when it was recorded was built at: the size the text was drawn at.
  float drawn_size = 0;
  // The drawn characters of `text` (control characters left out), each with the face that drew it.
  std::vector<TracedGlyph> glyphs;
};

class DrawTrace {
 public:
  std::vector<TracedItem> items;
};

// Installs `trace` (or none with nullptr) for this thread.
void set_draw_trace(DrawTrace* trace);

// Adds the item to the installed trace; does nothing without one. Its font facts are those of
// `drawn_with`, the font that drew it, or else of the current font.
void trace_item(TracedItem item, const ImFont* drawn_with = nullptr);

// Gives the item recorded last the hover text it shows (a text cut to fit shows its whole text),
// unless it was recorded with one (which may name it for tests).
void trace_hover_text(std::string hover_text);

// Gives the item recorded last the corner radius of its frame.
void trace_corner_radius(float radius);

// Records the last drawn toolkit item: its rectangle, whether it was enabled, and the given facts.
void trace_last_item(TracedItem::Kind kind, std::string text, std::string tooltip, Color color,
                     float size);

// How many items the installed trace holds (0 without one).
std::size_t traced_item_count();
// Moves the item recorded last to `position`, ahead of the items recorded after that point.
void move_last_traced_item_to(std::size_t position);

}  // namespace ui
