#pragma once
// The controls the search panels share: text boxes over std::string, buttons, check boxes and
// radio buttons, each recorded in the draw trace so that tests can find and press them.

#include <imgui.h>

#include <string>

#include "ui/palette.hpp"

namespace search {

void space(float height);

// A text box over a std::string; returns true when the text changed (or, with EnterReturnsTrue,
// when Enter was pressed). `hint` is drawn while the box is empty.
bool edit_text(const char* id, std::string& text, ImVec2 size, bool multiline, const char* hint,
               ImGuiInputTextFlags flags, const ui::Palette& palette);

// True when clicked while enabled; the hover text shows also while disabled.
bool button(const char* caption, const char* hover_text = nullptr, bool enabled = true);
bool checkbox(const char* label, bool& value, const char* hover_text = nullptr);
bool radio(const char* label, bool active);
// A vertical line between two items of one row.
void vertical_separator(float spacing);

}  // namespace search
