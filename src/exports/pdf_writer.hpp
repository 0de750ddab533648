#pragma once
// A minimal PDF 1.3 writer for plain text documents: A4 pages, one uncompressed content stream per
// page, the standard Type 1 fonts Helvetica, Helvetica-Bold and Courier with WinAnsiEncoding (no
// font is embedded), RGB fill and stroke colours, and a document information dictionary. Every text
// reaches the content stream as an escaped string, so no text can add operators of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace exports::pdf {

inline constexpr double kPageWidthPt = 595.276;
inline constexpr double kPageHeightPt = 841.89;
inline constexpr double kPointsPerMm = 2.834646;

enum class Font { Helvetica, HelveticaBold, Courier };

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Text in WinAnsiEncoding: one byte per character; a character the encoding lacks is written as its
// code point, "<U+" with at least four upper-case hexadecimal digits and ">", so no character is lost.
struct WinAnsiText {
  std::string bytes;
  std::size_t code_points = 0;  // characters written as their code point
};
WinAnsiText encode_win_ansi(std::string_view utf8);

// The width in points of WinAnsi text drawn in Helvetica at `size` points, from the font's standard
// metrics for printable ASCII; any other code counts as the font's widest glyph (one em), so that
// a measured text never comes out narrower than drawn.
double helvetica_width(std::string_view win_ansi_bytes, double size);

// A PDF literal string "(...)": the bytes with "(", ")" and "\" escaped and every byte outside
// printable ASCII written as a three-digit octal escape.
std::string make_literal_string(std::string_view bytes);

// The information dictionary's texts. `date` is a PDF date string such as "D:20260101120000+00'00'".
struct DocumentInfo {
  std::string title;
  std::string date;
};

class Document {
 public:
  explicit Document(DocumentInfo info) : info_(std::move(info)) {}

  // Starts a new page; drawing goes to the newest page.
  void add_page();
  std::size_t page_count() const { return pages_.size(); }

  // One text object with its baseline starting at (x, y) in points from the bottom left.
  void draw_text(std::string_view win_ansi_bytes, Font font, double size, double x, double y, Rgb colour);
  // A straight line in points.
  void stroke_line(double x1, double y1, double x2, double y2, double width, Rgb colour);

  // The whole file: header, objects, cross-reference table and trailer.
  std::string serialize() const;

 private:
  DocumentInfo info_;
  std::vector<std::string> pages_;  // each page's content stream
};

}  // namespace exports::pdf
