#pragma once
// The toolkit style of each theme. Applied at start and at every theme change; it sets the same
// fields for both themes, so switching back restores the earlier style exactly.

#include "ui/palette.hpp"

struct ImGuiStyle;
struct ImVec4;

namespace ui {

// The height every interactive widget has at least, in points; a widget with text smaller than the
// body size asks for it itself.
inline constexpr float kMinimumWidgetHeight = 28;

void apply_visuals(ImGuiStyle& style, Theme theme);

// A palette colour in the toolkit's form.
ImVec4 to_imvec4(Color color);
unsigned int to_imu32(Color color);

}  // namespace ui
