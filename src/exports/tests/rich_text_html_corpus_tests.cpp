// The HTML form of every body in the corpus databases keeps the lines of the body's plain text:
// read back without the renderer, it gives the same text, line for line.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exports/rich_text_html.hpp"
#include "nsf/body.hpp"
#include "nsf/note.hpp"
#include "support/corpus.hpp"
#include "support/html_lines.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string without_trailing_line_feeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(RichTextHtmlCorpus, EveryBodyKeepsThePlainTextLines) {
  REQUIRE_CORPUS(corpus);
  std::size_t multi_line = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::vector<std::uint8_t> bytes = read_bytes(entry.path());
    const auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    const auto notes = nsf::enumerate_notes(*db);
    if (!notes.ok()) continue;
    for (const nsf::NoteHeader& note : notes->notes) {
      const std::optional<nsf::NoteBody> body = nsf::read_note_body_text(*db, note);
      if (!body || body->runs.empty()) continue;
      SCOPED_TRACE(entry.path().filename().string() + " note " + std::to_string(note.note_id));
      const std::optional<std::string> html = exports::render_rich_text_html(body->runs);
      ASSERT_TRUE(html);
      const test_support::HtmlLines read = test_support::read_html_lines(*html);
      // A line feed at the very end of the last run is a break the plain text trims away.
      EXPECT_EQ(without_trailing_line_feeds(read.text), body->text);
      const std::size_t lines = static_cast<std::size_t>(std::count(body->text.begin(), body->text.end(), '\n')) + 1;
      const std::size_t trimmed = read.text.size() - without_trailing_line_feeds(read.text).size();
      EXPECT_EQ(read.breaks + read.paragraphs, lines + trimmed);
      multi_line += lines >= 3;
    }
  }
  EXPECT_GE(multi_line, 200u);  // the corpus holds two hundred bodies of three lines or more
}

// The code listings of api507ug.nsf end their lines with NULs inside one paragraph's text: in the
// HTML each such line end is a break.
TEST(RichTextHtmlCorpus, LineEndsOfCodeListingsAreBreaks) {
  REQUIRE_CORPUS(corpus);
  const std::vector<std::uint8_t> bytes = read_bytes(corpus / "eviskum__MFAQS-notes__api507ug.nsf");
  const auto db = nsf::open_database(bytes);
  ASSERT_TRUE(db.ok());
  const auto notes = nsf::enumerate_notes(*db);
  ASSERT_TRUE(notes.ok());
  unsigned listings = 0;
  for (const nsf::NoteHeader& note : notes->notes) {
    const std::optional<nsf::NoteBody> body = nsf::read_note_body_text(*db, note);
    if (!body || body->text.find("0x00\n#define FIXED_PITCH") == std::string::npos) continue;
    ++listings;
    const std::optional<std::string> html = exports::render_rich_text_html(body->runs);
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("0x00<br>#define FIXED_PITCH"), std::string::npos) << *html;
    EXPECT_EQ(html->find("*/#define"), std::string::npos);
  }
  EXPECT_GT(listings, 0u);
}

}  // namespace
