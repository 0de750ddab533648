#pragma once
// Text laid out in lines of a width, broken where the text's script lets a line break (the Unicode
// line-breaking rules): after blanks in spaced text, between the characters of Chinese or Japanese,
// between the words of Thai. Korean keeps its words whole and breaks at its blanks. The text may
// come in runs, stretches drawn in styles of their own, that lay out one after another as one text.
// Positions are in points from the line's left edge; the texts point into the runs given.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A part of run `run`'s text on one laid-out line, `x` points from the line's left edge.
struct PlacedText {
  std::size_t run = 0;
  std::string_view text;
  float x = 0;
  bool operator==(const PlacedText&) const = default;
};
// One laid-out line, left to right; empty for a blank line of the text.
using TextLine = std::vector<PlacedText>;

// The width of a part of run `run`'s text drawn in that run's style.
using PartWidth = std::function<float(std::size_t run, std::string_view text)>;

// Lays out runs in lines. A line longer than `width` wraps at the last place that fits where the
// line-breaking rules let a line break, also inside a run and across runs; no line breaks where two
// runs meet unless the rules allow it there. The blanks that end a line may pass the edge. A word
// wider than `width` is cut between characters. A `width` of 0 or less wraps nothing.
class LineBreaker {
 public:
  LineBreaker(float width, PartWidth measure);

  // Adds a part of run `run`'s text to the line being laid out; each line feed in it ends a line.
  void add(std::size_t run, std::string_view text);

  // Ends the line being laid out: what follows starts at the left edge; a line ended with nothing
  // in it is a blank line.
  void end_line();

  // The lines, without blank lines at the end.
  std::vector<TextLine> finish();

 private:
  // A part gathered for the line being laid out, `offset` bytes into the gathered text.
  struct Part {
    std::size_t run;
    std::string_view text;
    std::size_t offset;
  };
  // A piece of a gathered part, measured.
  struct Piece {
    std::size_t run;
    std::string_view text;
    float width;
  };

  bool wraps() const { return width_ > 0; }
  void add_line_part(std::size_t run, std::string_view text);
  void new_line();
  void lay_out_gathered();
  std::vector<std::size_t> word_ends() const;
  void measure_pieces(std::size_t start, std::size_t end);
  void cut_word(const Piece& piece);
  void place(const Piece& piece);

  float width_;
  PartWidth measure_;
  std::vector<Part> gathered_;
  std::string gathered_text_;
  std::vector<Piece> pieces_;
  std::vector<TextLine> lines_;
  TextLine line_;
  float x_ = 0;
};

// The lines of one text (run 0).
std::vector<TextLine> break_lines(std::string_view text, float width, const PartWidth& measure);

}  // namespace ui
