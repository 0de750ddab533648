#pragma once
// The controls the search panels share: text boxes over std::string, buttons, check boxes and
// radio buttons, each recorded in the draw trace so that tests can find and press them.

#include <imgui.h>

#include <string>

#include "ui/palette.hpp"
#include "ui/widgets.hpp"

namespace search {

void space(float height);

using ui::edit_text;

// Each control continuing a row starts a new line instead when it would pass the pane's edge.
// True when clicked while enabled; the hover text shows also while disabled.
bool button(const char* caption, const char* hover_text = nullptr, bool enabled = true);
bool checkbox(const char* label, bool& value, const char* hover_text = nullptr);
bool radio(const char* label, bool active);
// A vertical line between two items of one row.
void vertical_separator(float spacing);

}  // namespace search
