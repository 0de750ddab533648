#pragma once
// The file identification view: what the evidence file is, what its database header says and how
// its notes were reached. The content is worked out from what the last open left in the App; the
// view only draws it.

#include <string>
#include <vector>

#include "app/app.hpp"
#include "ui/palette.hpp"

namespace app {

// The palette role a line is drawn in.
enum class Tone { Text, Secondary, Accent, Success, Warning, Danger };

struct PanelLine {
  enum class Kind { Space, Row, Line };
  Kind kind = Kind::Line;
  std::string label;  // a row's label
  std::string text;   // a row's value or a line's text
  bool monospace = false;  // a row's value in the monospace face
  bool strong = false;     // a line in the strong face
  Tone tone = Tone::Text;
  float size = 12;    // a line's text size, or a space's height, in points
};

struct PanelCard {
  std::string heading;
  std::vector<PanelLine> lines;
};

// The cards of the view; none before any open was started.
std::vector<PanelCard> describe_file_identification(const App& app);

void draw_file_identification_panel(const App& app, const ui::Palette& palette);

}  // namespace app
