#pragma once
// What a reader of the minimal rich-text HTML sees, read without the renderer: the text of the
// document's body with every <br> and every paragraph after the first starting a new line, the
// tags dropped and the character references resolved.

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

struct HtmlLines {
  std::string text;              // the lines joined by line feeds
  std::size_t breaks = 0;        // <br> tags
  std::size_t paragraphs = 0;    // <p> tags
};

inline HtmlLines read_html_lines(std::string_view html) {
  HtmlLines out;
  const std::size_t open = html.find("<body>");
  const std::size_t close = html.rfind("</body>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
  const std::string_view body = html.substr(open + 6, close - open - 6);
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    const std::size_t end = c == '<' ? body.find('>', i) : c == '&' ? body.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out.text += c;
      ++i;
      continue;
    }
    const std::string_view name = body.substr(i + 1, end - i - 1);
    i = end + 1;
    if (c == '<') {
      if (name == "br") {
        ++out.breaks;
        out.text += '\n';
      } else if (name == "p") {
        if (out.paragraphs++ > 0) out.text += '\n';
      }
    } else if (name == "quot") {
      out.text += '"';
    } else if (name == "amp") {
      out.text += '&';
    } else if (name == "#39") {
      out.text += '\'';
    } else if (name == "lt") {
      out.text += '<';
    } else if (name == "gt") {
      out.text += '>';
    }
  }
  return out;
}

}  // namespace test_support
