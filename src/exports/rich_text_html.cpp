/*
 * Turns text runs into a small HTML document. render_rich_text_html walks the runs in order,
 * places paragraph and line breaks before each one, and sends its text through append_escaped_html
 * between the emphasis tags. render_emphasis_html uses the same path once it has found an
 * emphasised run.
 */
#include "exports/rich_text_html.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace exports {

void append_escaped_html(std::string& out, std::string_view text, bool line_breaks) {
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += line_breaks ? std::string_view("<br>") : std::string_view("\n"); break;
      // Bytes of multi-byte UTF-8 characters land here unchanged, as none of them equals an ASCII
      // character.
      default: out += c; break;
    }
  }
}

namespace {

bool is_emphasised(const nsf::TextRun& run) { return run.bold || run.italic || run.underline || run.strikeout; }

}  // namespace

std::optional<std::string> render_rich_text_html(std::span<const nsf::TextRun> runs) {
  if (runs.empty()) return std::nullopt;
  std::string out = "<html><head><meta charset=\"utf-8\"></head><body><p>";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const nsf::TextRun& run = runs[i];
    // The line feeds of the plain text between runs: the first one closes the paragraph when this
    // run starts one, every other one is a line break.
    std::uint32_t breaks = run.breaks_before;
    // The first run's paragraph is already open. Later, three breaks before a paragraph start give
    // "</p><p><br><br>"; without the start they give three <br>.
    if (i > 0 && run.paragraph_start) {
      out += "</p><p>";
      if (breaks > 0) --breaks;
    }
    for (; breaks > 0; --breaks) out += "<br>";
    std::vector<std::string_view> tags;
    if (run.bold) tags.push_back("strong");
    if (run.italic) tags.push_back("em");
    if (run.underline) tags.push_back("u");
    if (run.strikeout) tags.push_back("s");
    for (const std::string_view tag : tags) (out += '<').append(tag) += '>';
    append_escaped_html(out, run.text, true);
    // Closed in reverse so the tags nest: <strong><em>x</em></strong>.
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) (out += "</").append(*tag) += '>';
  }
  out += "</p></body></html>";
  return out;
}

std::optional<std::string> render_emphasis_html(std::span<const nsf::TextRun> runs) {
  // none_of is true for an empty span, so no runs also give nothing.
  if (std::none_of(runs.begin(), runs.end(), is_emphasised)) return std::nullopt;
  return render_rich_text_html(runs);
}

}  // namespace exports
