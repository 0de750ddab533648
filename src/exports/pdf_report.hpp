#pragma once
// The examination report as a paginated PDF filing copy: the figures of the HTML report in a shorter
// section list, drawn with the standard fonts on A4 pages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "exports/report_model.hpp"

namespace exports {

// Builds the model from the inputs and writes the whole PDF file.
base::Result<std::string> render_pdf_report(const ReportInputs& inputs);

// Where the words after a word cut across lines go: onto the line that holds the cut word's last
// piece, or onto a line of their own.
enum class AfterCut { SameLine, NewLine };

// The text cut into lines of at most `width` drawn characters, a character the standard fonts cannot
// show counting as the characters of its code point text: split at line feeds, words split at runs
// of Unicode white space and joined greedily with single blanks; a longer word is cut between
// characters into the longest pieces that fit, the last of which starts the next line (and, with
// `AfterCut::NewLine`, ends it). A piece without words gives one empty line.
std::vector<std::string> pdf_wrap_text(std::string_view text, std::size_t width,
                                       AfterCut after_cut = AfterCut::SameLine);

// The paragraph drawn after the title when some character is written as its code point.
inline constexpr std::string_view kCodePointNote =
    "Characters that the standard PDF fonts cannot show are written in this report as their Unicode code points: "
    "\"<U+\", four to six hexadecimal digits and \">\" stand for one character, so \"<U+BA54>\" is the character "
    "U+BA54. The HTML report gives every text with its own characters.";

}  // namespace exports
