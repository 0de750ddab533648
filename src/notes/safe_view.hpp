#pragma once
// How a note's body is shown so that nothing in it acts, loads or hides: characters that do not
// render as themselves are counted and replaced by visible code-point markers, and the addresses
// of remote resources are listed as text (never fetched).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nsf/cd.hpp"
#include "ui/line_breaks.hpp"

namespace notes {

enum class HiddenCharacterClass : std::uint8_t { BidirectionalControl, ZeroWidth, Control };

// "bidirectional control", "zero-width character" or "control character".
std::string_view hidden_class_name(HiddenCharacterClass kind);

struct HiddenCharacterCount {
  HiddenCharacterClass kind;
  std::uint64_t count = 0;
  bool operator==(const HiddenCharacterCount&) const = default;
};

struct MarkedText {
  std::string safe_text;  // every hidden character replaced by ‹U+XXXX›
  std::vector<HiddenCharacterCount> counts;  // classes with at least one character, in class order
};

// The class of a character that does not render as itself, or none for an ordinary character
// (tab, line feed and carriage return are ordinary). Every bidirectional control and every format
// character is hidden, not only the common ones.
std::optional<HiddenCharacterClass> classify_hidden_character(char32_t c);

// One pass over the text: the safe text and the counts by class.
MarkedText mark_hidden_characters(std::string_view text);

// "2 zero-width character, 1 control character": the counts as the warning names them.
std::string describe_hidden_counts(const std::vector<HiddenCharacterCount>& counts);

// At most 20 http:// and https:// addresses of the text, in order, each once.
std::vector<std::string> list_remote_references(std::string_view text);

// A part of one run's text drawn on one line of the emphasis rendering, `x` points from the left
// text edge, and one drawn line (empty for a blank line of the text).
using PlacedText = ui::PlacedText;
using EmphasisLine = ui::TextLine;

// The width a part of a run's text takes when drawn in that run's style.
using RunTextWidth = std::function<float(const nsf::TextRun& run, std::string_view text)>;

// The runs laid out in lines the way the body text has them: a new line at the left edge wherever
// the text breaks a line, between runs or inside one, and blank lines where it has them (none
// ahead of the first run or after the last, as the trimmed text has none). Lines longer than
// `width` wrap where the text's script lets a line break (ui::LineBreaker), also inside a run and
// across runs. The texts point into the runs.
std::vector<EmphasisLine> lay_out_emphasis_lines(std::span<const nsf::TextRun> runs, float width,
                                                 const RunTextWidth& measure);

}  // namespace notes
