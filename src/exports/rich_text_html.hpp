#pragma once
// The minimal HTML form of a rich-text body: paragraphs, line breaks and the four character
// emphases, nothing else. Every mail format puts the same rendering beside the plain text.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nsf/cd.hpp"

namespace exports {

// `text` appended to `out` with the HTML special characters escaped; with `line_breaks`, each line
// feed becomes <br>.
void append_escaped_html(std::string& out, std::string_view text, bool line_breaks);

// The HTML document of the runs; none for no runs.
std::optional<std::string> render_rich_text_html(std::span<const nsf::TextRun> runs);

// The same rendering, only when some run is bold, italic, underlined or struck through.
std::optional<std::string> render_emphasis_html(std::span<const nsf::TextRun> runs);

}  // namespace exports
