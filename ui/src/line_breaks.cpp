#include "ui/line_breaks.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "shared/text.hpp"

namespace ui {
namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

bool is_hangul(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK)) {
    case U_LB_H2:
    case U_LB_H3:
    case U_LB_JL:
    case U_LB_JV:
    case U_LB_JT: return true;
    default: return false;
  }
}

// Whether a line may break at `pos`, a place inside `text` where the line-breaking rules allow one:
// not between two Hangul characters, as Korean separates its words with blanks and keeps a word
// whole.
bool breaks_between(std::string_view text, std::size_t pos) {
  std::size_t before = pos - 1;
  while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
  std::size_t after = pos;
  return !(is_hangul(shared::next_scalar(text, before)) && is_hangul(shared::next_scalar(text, after)));
}

// The line-breaking rules, made once per thread: views lay out text every frame.
icu::BreakIterator* line_break_rules() {
  thread_local const std::unique_ptr<icu::BreakIterator> rules = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return rules.get();
}

}  // namespace

LineBreaker::LineBreaker(float width, PartWidth measure) : width_(width), measure_(std::move(measure)) {}

void LineBreaker::add(std::size_t run, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', start)) {
    add_line_part(run, text.substr(start, feed - start));
    end_line();
    start = feed + 1;
  }
  add_line_part(run, text.substr(start));
}

void LineBreaker::end_line() {
  lay_out_gathered();
  new_line();
}

std::vector<TextLine> LineBreaker::finish() {
  lay_out_gathered();
  if (!line_.empty()) new_line();
  while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
  return std::move(lines_);
}

// The parts of the runs that make up one line of the text are gathered first, so that a word may
// run across runs and the text's own break opportunities are found in the line as a whole.
void LineBreaker::add_line_part(std::size_t run, std::string_view text) {
  if (text.empty()) return;
  gathered_.push_back(Part{run, text, gathered_text_.size()});
  gathered_text_ += text;
}

void LineBreaker::new_line() {
  lines_.push_back(std::move(line_));
  line_.clear();
  x_ = 0;
}

// Word by word, a word running up to the next place where the text may break a line, so that text
// without blanks, such as Chinese, fills the line before it wraps. The blanks that end a word may
// pass the edge; a word that does not fit starts the next line. A line that fits whole is placed
// whole, without looking for its breaks.
void LineBreaker::lay_out_gathered() {
  measure_pieces(0, gathered_text_.size());
  float line_width = 0;
  for (const Piece& piece : pieces_) line_width += piece.width;
  if (!wraps() || line_width <= width_) {
    for (const Piece& piece : pieces_) place(piece);
    gathered_.clear();
    gathered_text_.clear();
    return;
  }
  std::size_t start = 0;
  for (const std::size_t end : word_ends()) {
    std::size_t word_end = end;
    while (word_end > start && is_blank_byte(gathered_text_[word_end - 1])) --word_end;
    measure_pieces(start, word_end);
    float word_width = 0;
    for (const Piece& piece : pieces_) word_width += piece.width;
    if (wraps() && x_ > 0 && x_ + word_width > width_) new_line();
    if (wraps() && word_width > width_) {
      for (const Piece& piece : pieces_) cut_word(piece);
    } else {
      for (const Piece& piece : pieces_) place(piece);
    }
    measure_pieces(word_end, end);
    for (const Piece& piece : pieces_) place(piece);
    start = end;
  }
  gathered_.clear();
  gathered_text_.clear();
}

// The byte offsets in the gathered text where a line may break, ending with its end; only its end
// when the line-breaking rules are not at hand.
std::vector<std::size_t> LineBreaker::word_ends() const {
  std::vector<std::size_t> ends;
  icu::BreakIterator* rules = line_break_rules();
  if (rules != nullptr && !gathered_text_.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer text(utext_openUTF8(nullptr, gathered_text_.data(),
                                               static_cast<std::int64_t>(gathered_text_.size()), &status));
    rules->setText(text.getAlias(), status);
    if (U_SUCCESS(status)) {
      for (std::int32_t end = rules->next(); end != icu::BreakIterator::DONE; end = rules->next()) {
        const auto pos = static_cast<std::size_t>(end);
        if (pos < gathered_text_.size() && breaks_between(gathered_text_, pos)) ends.push_back(pos);
      }
    }
  }
  if (!gathered_text_.empty()) ends.push_back(gathered_text_.size());
  return ends;
}

// The pieces of the gathered parts between two offsets of the gathered text, each measured.
void LineBreaker::measure_pieces(std::size_t start, std::size_t end) {
  pieces_.clear();
  for (const Part& part : gathered_) {
    const std::size_t from = std::max(start, part.offset), to = std::min(end, part.offset + part.text.size());
    if (from >= to) continue;
    const std::string_view text = part.text.substr(from - part.offset, to - from);
    pieces_.push_back(Piece{part.run, text, measure_(part.run, text)});
  }
}

// A piece of a word wider than the line, character by character: at least one character on each
// line.
void LineBreaker::cut_word(const Piece& piece) {
  std::size_t pos = 0;
  while (pos < piece.text.size()) {
    const std::size_t start = pos;
    shared::next_scalar(piece.text, pos);
    const std::string_view character = piece.text.substr(start, pos - start);
    const float character_width = measure_(piece.run, character);
    if (x_ > 0 && x_ + character_width > width_) new_line();
    place(Piece{piece.run, character, character_width});
  }
}

// Appends a piece at the current position, joined to the line's last part when that part is the
// text just before it in the same run.
void LineBreaker::place(const Piece& piece) {
  if (piece.text.empty()) return;
  if (!line_.empty() && line_.back().run == piece.run &&
      line_.back().text.data() + line_.back().text.size() == piece.text.data()) {
    line_.back().text = std::string_view(line_.back().text.data(), line_.back().text.size() + piece.text.size());
  } else {
    line_.push_back(PlacedText{piece.run, piece.text, x_});
  }
  x_ += piece.width;
}

std::vector<TextLine> break_lines(std::string_view text, float width, const PartWidth& measure) {
  LineBreaker breaker(width, measure);
  breaker.add(0, text);
  return breaker.finish();
}

}  // namespace ui
