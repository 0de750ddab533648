#include "notes/safe_view.hpp"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>

#include "shared/text.hpp"

namespace notes {
namespace {

constexpr std::size_t kMaxRemoteReferences = 20;

bool ends_address(char32_t c) {
  return shared::is_unicode_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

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

// Fills lines with the words of the runs, wrapping at a width. The parts of the runs that make up
// one line of the text are gathered first, so that a word may run across runs and the text's own
// break opportunities are found in the line as a whole.
class LineFiller {
 public:
  LineFiller(std::span<const nsf::TextRun> runs, float width, const RunTextWidth& measure)
      : runs_(runs), width_(width), measure_(measure) {
    UErrorCode status = U_ZERO_ERROR;
    breaks_.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) breaks_.reset();
  }

  // Adds a part of run `run`'s text that holds no line feed to the current line of the text.
  void add(std::size_t run, std::string_view text) {
    if (text.empty()) return;
    gathered_.push_back(Part{run, text, gathered_text_.size()});
    gathered_text_ += text;
  }

  // Ends the current line of the text: lays it out and starts the next one at the left edge.
  void end_line() {
    lay_out_gathered();
    new_line();
  }

  std::vector<EmphasisLine> finish() {
    lay_out_gathered();
    if (!line_.empty()) new_line();
    while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    return std::move(lines_);
  }

 private:
  // A gathered part, `offset` bytes into the gathered text.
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

  void new_line() {
    lines_.push_back(std::move(line_));
    line_.clear();
    x_ = 0;
  }

  // Word by word, a word running up to the next place where the text may break a line (after blanks,
  // between ideographs, after a hyphen, by the Unicode line-breaking rules; see breaks_between), so
  // that text without blanks, such as Chinese, fills the line before it wraps. The blanks that end a
  // word may pass the edge; a word that does not fit starts the next line.
  void lay_out_gathered() {
    std::size_t start = 0;
    for (const std::size_t end : word_ends()) {
      std::size_t word_end = end;
      while (word_end > start && is_blank(gathered_text_[word_end - 1])) --word_end;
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

  // The byte offsets in the gathered text where a line may break, ending with its end; only its
  // end when the line-breaking rules are not at hand.
  std::vector<std::size_t> word_ends() {
    std::vector<std::size_t> ends;
    if (breaks_ && !gathered_text_.empty()) {
      UErrorCode status = U_ZERO_ERROR;
      icu::LocalUTextPointer text(utext_openUTF8(nullptr, gathered_text_.data(),
                                                 static_cast<std::int64_t>(gathered_text_.size()), &status));
      breaks_->setText(text.getAlias(), status);
      if (U_SUCCESS(status)) {
        for (std::int32_t end = breaks_->next(); end != icu::BreakIterator::DONE; end = breaks_->next()) {
          const auto pos = static_cast<std::size_t>(end);
          if (pos < gathered_text_.size() && breaks_between(gathered_text_, pos)) ends.push_back(pos);
        }
      }
    }
    if (!gathered_text_.empty()) ends.push_back(gathered_text_.size());
    return ends;
  }

  // The pieces of the gathered parts between two offsets of the gathered text, each measured.
  void measure_pieces(std::size_t start, std::size_t end) {
    pieces_.clear();
    for (const Part& part : gathered_) {
      const std::size_t from = std::max(start, part.offset), to = std::min(end, part.offset + part.text.size());
      if (from >= to) continue;
      const std::string_view text = part.text.substr(from - part.offset, to - from);
      pieces_.push_back(Piece{part.run, text, measure_(runs_[part.run], text)});
    }
  }

  // A piece of a word wider than the line, character by character: at least one character on each
  // line.
  void cut_word(const Piece& piece) {
    std::size_t pos = 0;
    while (pos < piece.text.size()) {
      const std::size_t start = pos;
      shared::next_scalar(piece.text, pos);
      const std::string_view character = piece.text.substr(start, pos - start);
      const float character_width = measure_(runs_[piece.run], character);
      if (x_ > 0 && x_ + character_width > width_) new_line();
      place(Piece{piece.run, character, character_width});
    }
  }

  // Appends a piece at the current position, joined to the line's last part when that part is the
  // text just before it in the same run.
  void place(const Piece& piece) {
    if (piece.text.empty()) return;
    if (!line_.empty() && line_.back().run == piece.run &&
        line_.back().text.data() + line_.back().text.size() == piece.text.data()) {
      line_.back().text = std::string_view(line_.back().text.data(), line_.back().text.size() + piece.text.size());
    } else {
      line_.push_back(PlacedText{piece.run, piece.text, x_});
    }
    x_ += piece.width;
  }

  std::span<const nsf::TextRun> runs_;
  float width_;
  const RunTextWidth& measure_;
  std::unique_ptr<icu::BreakIterator> breaks_;
  std::vector<Part> gathered_;
  std::string gathered_text_;
  std::vector<Piece> pieces_;
  std::vector<EmphasisLine> lines_;
  EmphasisLine line_;
  float x_ = 0;
};

}  // namespace

std::string_view hidden_class_name(HiddenCharacterClass kind) {
  switch (kind) {
    case HiddenCharacterClass::BidirectionalControl: return "bidirectional control";
    case HiddenCharacterClass::ZeroWidth: return "zero-width character";
    case HiddenCharacterClass::Control: return "control character";
  }
  return "control character";
}

std::optional<HiddenCharacterClass> classify_hidden_character(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
  const auto code = static_cast<UChar32>(c);
  // Every Bidi_Control character (U+061C as well as the embeddings, overrides, isolates and marks).
  if (u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL)) return HiddenCharacterClass::BidirectionalControl;
  // Every other format character draws nothing: zero-width spaces and joiners, the byte order mark,
  // the soft hyphen, invisible operators, tags.
  if (u_charType(code) == U_FORMAT_CHAR) return HiddenCharacterClass::ZeroWidth;
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return HiddenCharacterClass::Control;
  return std::nullopt;
}

MarkedText mark_hidden_characters(std::string_view text) {
  MarkedText marked;
  marked.safe_text.reserve(text.size());
  std::array<std::uint64_t, 3> counts{};
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = shared::next_scalar(text, pos);
    const std::optional<HiddenCharacterClass> kind = classify_hidden_character(c);
    if (!kind) {
      marked.safe_text.append(text.substr(start, pos - start));
      continue;
    }
    ++counts[static_cast<std::size_t>(*kind)];
    marked.safe_text += fmt::format("\u2039U+{:04X}\u203A", static_cast<std::uint32_t>(c));
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) marked.counts.push_back({static_cast<HiddenCharacterClass>(i), counts[i]});
  }
  return marked;
}

std::string describe_hidden_counts(const std::vector<HiddenCharacterCount>& counts) {
  std::string out;
  for (const HiddenCharacterCount& entry : counts) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", entry.count, hidden_class_name(entry.kind));
  }
  return out;
}

std::vector<std::string> list_remote_references(std::string_view text) {
  const std::string lower = shared::ascii_lower(text);  // same length, so positions agree
  const std::string_view folded(lower);
  std::vector<std::string> addresses;
  std::size_t search = 0;
  while (addresses.size() < kMaxRemoteReferences) {
    const std::size_t hit = folded.find("http", search);
    if (hit == std::string_view::npos) break;
    if (folded.substr(hit, 7) != "http://" && folded.substr(hit, 8) != "https://") {
      search = hit + 4;
      continue;
    }
    std::size_t end = hit;
    for (std::size_t pos = hit; pos < text.size();) {
      if (ends_address(shared::next_scalar(text, pos))) break;
      end = pos;
    }
    std::string_view address = text.substr(hit, end - hit);
    while (!address.empty() && (address.back() == ',' || address.back() == '.' || address.back() == ')' ||
                                address.back() == ';')) {
      address.remove_suffix(1);
    }
    if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.emplace_back(address);
    }
    search = end > hit ? end : hit + 1;
  }
  return addresses;
}

std::vector<EmphasisLine> lay_out_emphasis_lines(std::span<const nsf::TextRun> runs, float width,
                                                 const RunTextWidth& measure) {
  LineFiller filler(runs, width, measure);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      for (std::uint32_t k = 0; k < runs[i].breaks_before; ++k) filler.end_line();
    }
    const std::string_view text = runs[i].text;
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', start)) {
      filler.add(i, text.substr(start, feed - start));
      filler.end_line();
      start = feed + 1;
    }
    filler.add(i, text.substr(start));
  }
  return filler.finish();
}

}  // namespace notes
