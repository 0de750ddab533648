/*
 * Turns text and lines into PDF operators and assembles them into one file in memory. A caller
 * first passes UTF-8 through encode_win_ansi, since draw_text takes bytes that are already
 * encoded. Both drawing calls append operators to the last string in pages_, so the order of calls
 * decides the page and what overlaps what. serialize then numbers the objects, wraps each page's
 * string as a stream and records byte offsets for the cross-reference table as it goes.
 */
#include "exports/pdf_writer.hpp"

#include <cstdint>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "shared/text.hpp"

namespace exports::pdf {
namespace {

// Characters WinAnsiEncoding places at 0x80..0x9F; 0 marks an unused code.
constexpr char32_t kWinAnsiHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Codes 0x20 to 0x7E and 0xA0 to 0xFF equal their Unicode values; the rest need the table. For
// example U+2019 is at index 18, giving 0x92. Control characters, line feed among them, get no
// code.
std::optional<unsigned char> win_ansi_code(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<unsigned char>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
  for (unsigned i = 0; i < 32; ++i) {
    // The test for 0 keeps U+0000 from matching the first unused slot and coming out as 0x81.
    if (kWinAnsiHighControls[i] != 0 && kWinAnsiHighControls[i] == c) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

// Helvetica's advance widths (thousandths of an em) for the codes 0x20 to 0x7E.
constexpr unsigned short kHelveticaAsciiWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // p to ~
};
constexpr unsigned kEm = 1000;

// These names must agree with the /Font dictionary that serialize writes for each page, where F1,
// F2 and F3 point at objects 3, 4 and 5.
std::string_view font_resource(Font font) {
  switch (font) {
    case Font::Helvetica: return "F1";
    case Font::HelveticaBold: return "F2";
    case Font::Courier: return "F3";
  }
  return "F1";
}

// Numbers in content streams: at most three decimals, no exponent, no trailing zeros.
std::string number(double value) {
  // PDF has no exponent notation for numbers, hence the fixed format. 841.89 becomes "841.890" and
  // then "841.89"; 10 becomes "10.000", then "10.", then "10". The point stops the loop, so zeros
  // of the whole part survive.
  std::string text = fmt::format("{:.3f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A tiny negative value such as -0.0001 rounds to "-0.000", which the trimming above leaves as
  // "-0".
  if (text == "-0") text = "0";
  return text;
}

std::string colour_operands(Rgb colour) {
  return fmt::format("{} {} {}", number(colour.r), number(colour.g), number(colour.b));
}

}  // namespace

// Sums whole thousandths first and scales once at the end, so rounding does not build up per
// character. "Hi" at 10 points is 722 + 222 = 944 thousandths, or 9.44 points. Empty text gives 0.
double helvetica_width(std::string_view win_ansi_bytes, double size) {
  unsigned long thousandths = 0;
  for (const char byte : win_ansi_bytes) {
    // A plain char may be signed, so bytes from 0x80 up would turn negative without this cast and
    // fail to compare as codes.
    const auto code = static_cast<unsigned char>(byte);
    thousandths += code >= 0x20 && code <= 0x7E ? kHelveticaAsciiWidths[code - 0x20] : kEm;
  }
  return static_cast<double>(thousandths) * size / kEm;
}

WinAnsiText encode_win_ansi(std::string_view utf8) {
  const std::string valid = shared::utf8_lossy(utf8);
  WinAnsiText text;
  for (std::size_t pos = 0; pos < valid.size();) {
    // next_scalar moves pos past the character it returns; the loop has no step of its own.
    const char32_t c = shared::next_scalar(valid, pos);
    if (const std::optional<unsigned char> code = win_ansi_code(c)) {
      text.bytes += static_cast<char>(*code);
    } else {
      // U+0009 becomes "<U+0009>" and U+1F600 becomes "<U+1F600>": four digits are the minimum,
      // not a limit. One character thus grows to eight bytes or more, which matters to code that
      // measures or wraps the result.
      fmt::format_to(std::back_inserter(text.bytes), "<U+{:04X}>", static_cast<std::uint32_t>(c));
      ++text.code_points;
    }
  }
  return text;
}

std::string make_literal_string(std::string_view bytes) {
  std::string out = "(";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      // All three digits are written because a reader takes up to three: byte 0x05 followed by "1"
      // must be "\0051", as "\51" would be read as one character. Byte 0xE9 becomes "\351".
      out += fmt::format("\\{:03o}", c);
    }
  }
  out += ')';
  return out;
}

void Document::add_page() { pages_.emplace_back(); }

// Each call sets its own fill colour and font, so no call depends on an earlier one. Td starts
// from the origin in a new text object, which makes x and y page positions rather than offsets
// from the previous text.
void Document::draw_text(std::string_view win_ansi_bytes, Font font, double size, double x, double y, Rgb colour) {
  if (pages_.empty()) add_page();
  fmt::format_to(std::back_inserter(pages_.back()), "{} rg\nBT\n/{} {} Tf\n{} {} Td\n{} Tj\nET\n", colour_operands(colour),
                 font_resource(font), number(size), number(x), number(y), make_literal_string(win_ansi_bytes));
}

// Uses RG, the stroke colour, where draw_text uses rg, the fill colour; the two are separate in
// PDF, so neither call disturbs the other.
void Document::stroke_line(double x1, double y1, double x2, double y2, double width, Rgb colour) {
  if (pages_.empty()) add_page();
  fmt::format_to(std::back_inserter(pages_.back()), "{} RG\n{} w\n{} {} m\n{} {} l\nS\n", colour_operands(colour),
                 number(width), number(x1), number(y1), number(x2), number(y2));
}

// Reads the pages without changing them, so drawing may go on and the document be serialized
// again. With no pages it writes a single blank one.
std::string Document::serialize() const {
  // Objects: 1 catalog, 2 page tree, 3-5 fonts, 6 information dictionary, then per page its page
  // object and its content stream.
  const std::size_t page_total = pages_.empty() ? 1 : pages_.size();
  // Two pages make 10 objects: page 7 with content 8, and page 9 with content 10. Adding a fixed
  // object means changing this 6, both places that compute 7 + 2 * i, and the references written
  // as text.
  const std::size_t object_total = 6 + 2 * page_total;
  std::vector<std::size_t> offsets(object_total + 1, 0);
  // The comment line holds four bytes above 127, the customary sign to transfer programs that the
  // file is binary and its line ends must not be converted.
  std::string out = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";
  const auto begin_object = [&](std::size_t number) {
    // The offset is the size of the output so far, so this must run directly before the object's
    // own bytes are appended. Anything inserted earlier in the output later on would make the
    // recorded offsets wrong.
    offsets[number] = out.size();
    fmt::format_to(std::back_inserter(out), "{} 0 obj\n", number);
  };

  begin_object(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin_object(2);
  out += "<< /Type /Pages /Kids [";
  for (std::size_t i = 0; i < page_total; ++i) fmt::format_to(std::back_inserter(out), "{}{} 0 R", i == 0 ? "" : " ", 7 + 2 * i);
  fmt::format_to(std::back_inserter(out), "] /Count {} >>\nendobj\n", page_total);
  // The order must match font_resource: entry i becomes object 3 + i, which the pages call F1 to
  // F3.
  constexpr std::string_view kFonts[] = {"Helvetica", "Helvetica-Bold", "Courier"};
  for (std::size_t i = 0; i < 3; ++i) {
    begin_object(3 + i);
    fmt::format_to(std::back_inserter(out),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>\nendobj\n", kFonts[i]);
  }
  begin_object(6);
  const std::string date = make_literal_string(info_.date);
  fmt::format_to(std::back_inserter(out),
                 "<< /Title {} /Author () /Creator () /Producer () /Subject () /Keywords () /Identifier () "
                 "/GTS_PDFXVersion () /CreationDate {} /ModDate {} /Trapped /False >>\nendobj\n",
                 make_literal_string(encode_win_ansi(info_.title).bytes), date, date);
  for (std::size_t i = 0; i < page_total; ++i) {
    const std::size_t page_object = 7 + 2 * i;
    begin_object(page_object);
    fmt::format_to(std::back_inserter(out),
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                   "/F3 5 0 R >> /ProcSet [/PDF /Text] >> /Contents {} 0 R >>\nendobj\n",
                   number(kPageWidthPt), number(kPageHeightPt), page_object + 1);
    const std::string_view content = pages_.empty() ? std::string_view() : std::string_view(pages_[i]);
    begin_object(page_object + 1);
    // The length covers the content alone; the line feed written before "endstream" is not part of
    // it.
    fmt::format_to(std::back_inserter(out), "<< /Length {} >>\nstream\n", content.size());
    out += content;
    out += "\nendstream\nendobj\n";
  }

  const std::size_t xref_offset = out.size();
  fmt::format_to(std::back_inserter(out), "xref\n0 {}\n0000000000 65535 f \n", object_total + 1);
  // Every entry must be exactly 20 bytes, because readers find entry i by multiplication. Ten
  // digits, five digits, the letter, the blanks and the line feed add up to that, so the blank
  // before the line feed must stay.
  for (std::size_t i = 1; i <= object_total; ++i) fmt::format_to(std::back_inserter(out), "{:010} 00000 n \n", offsets[i]);
  fmt::format_to(std::back_inserter(out), "trailer\n<< /Size {} /Root 1 0 R /Info 6 0 R >>\nstartxref\n{}\n%%EOF\n",
                 object_total + 1, xref_offset);
  return out;
}

}  // namespace exports::pdf
