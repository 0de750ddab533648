// CD record iteration and rich-text rendering.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsf/cd.hpp"
#include "support/nsf_image.hpp"

namespace {

using namespace std::string_literals;
using test_support::cd_file_hotspot;
using test_support::cd_image_header;
using test_support::cd_image_segment;
using test_support::cd_paragraph;
using test_support::cd_text;
using Bytes = std::vector<std::uint8_t>;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

nsf::NoteBody render(const Bytes& stream) { return nsf::render_rich_text(nsf::iterate_cd_records(stream, 0)); }

TEST(IterateCdRecords, ReadsEachFormAndStopsAtABrokenRecord) {
  const Bytes long_text = cd_text(std::string(300, 'x'));  // word form
  const Bytes stream = join({cd_paragraph(), cd_text("odd"), long_text, {0x85, 0xFF, 3, 0}, cd_paragraph()});
  const auto records = nsf::iterate_cd_records(stream, 0);
  ASSERT_EQ(records.size(), 3u);  // the word-form record of stated length 3 ends the walk
  EXPECT_EQ(records[0].type, 0x6D);
  EXPECT_EQ(records[1].data.size(), 7u);  // 4 bytes before the text, then "odd"; the pad byte is skipped
  EXPECT_EQ(records[2].data.size(), 304u);

  const Bytes long_form = {0x6D, 0x00, 6, 0, 0, 0, 0x85, 0x00, 200, 0, 0, 0};  // second runs past the end
  EXPECT_EQ(nsf::iterate_cd_records(long_form, 0).size(), 1u);
}

TEST(IterateCdRecords, PassesOverAZeroWordBeforeAWholeRecord) {
  const Bytes definition = {0x82, 0xFF, 0x08, 0x00, 1, 2, 3, 4};
  const auto read = nsf::iterate_cd_records(join({definition, {0x00, 0x00}, cd_text("after the word")}), 0);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(render(join({definition, {0x00, 0x00}, cd_text("after the word")})).text, "after the word");
  // A zero word followed by no whole record still ends the walk, and so do two zero words.
  EXPECT_EQ(nsf::iterate_cd_records(join({definition, {0x00, 0x00, 0x85, 0xFF, 0x40, 0x00}}), 0).size(), 1u);
  EXPECT_EQ(nsf::iterate_cd_records(join({definition, {0x00, 0x00, 0x00, 0x00}, cd_text("x")}), 0).size(), 1u);
  EXPECT_TRUE(nsf::starts_with_cd_record(definition));
  EXPECT_FALSE(nsf::starts_with_cd_record(Bytes{0x85, 0xFF, 0x40, 0x00}));
}

// Rich text holds records that reach its end, or that open with a paragraph or its style and break
// later (real bodies hold a record whose length overruns the next); binary data does not.
TEST(HoldsRichText, RecordsReachTheEndOrOpenAParagraph) {
  const Bytes broken = {0x12, 0x00, 0x7F, 0x13, 0x99, 0x41};
  const struct {
    const char* what;
    Bytes bytes;
    std::uint64_t start;
    bool rich_text;
  } cases[] = {
      {"records to the end", join({cd_paragraph(0x81), cd_text("body")}), 0, true},
      {"after a type word", join({{0x01, 0x00}, cd_paragraph(0x81), cd_text("body")}), 2, true},
      {"zero padding after the records", join({cd_text("body"), {0, 0, 0}}), 0, true},
      {"no records at all", {}, 0, true},
      {"a paragraph, then a break", join({cd_paragraph(0x81), cd_text("body"), broken}), 0, true},
      {"a style reference, then a break", join({{0x83, 0x04, 0x01, 0x00}, cd_text("body"), broken}), 0, true},
      {"text, then a break", join({cd_text("q%Zr"), broken}), 0, false},
      {"no record at the start", broken, 0, false},
      {"one byte left over", join({cd_text("body"), {0x41}}), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nsf::holds_rich_text(c.bytes, c.start), c.rich_text);
  }
}

TEST(RenderRichText, JoinsTheTextRecordsOfAParagraph) {
  // Both paragraph records; the second paragraph opens with a record of control bytes only, which
  // adds no run, so the paragraph flag waits for the next run.
  const Bytes stream = join({cd_paragraph(0x81), cd_text("First", 0x01), cd_text(" second", 0x0A), cd_paragraph(),
                             cd_text("\x7F\x7F"), cd_text("Ge\x84ndert"), cd_text(" end\n\n")});
  const auto body = render(stream);
  EXPECT_EQ(body.text, "First second\nGe\xC3\xA4ndert end");
  const std::vector<nsf::TextRun> runs = {
      {"First", true, false, false, false, true, 0},
      {" second", false, true, false, true, false, 0},
      {"Ge\xC3\xA4ndert", false, false, false, false, true, 1},
      {" end\n\n", false, false, false, false, false, 0},
  };
  EXPECT_EQ(body.runs, runs);
}

TEST(RenderRichText, LineFeedsBetweenParagraphs) {
  const Bytes p = cd_paragraph(0x81);
  const struct {
    const char* name;
    Bytes stream;
    const char* text;
    std::vector<std::uint32_t> breaks;  // of each run
  } cases[] = {
      {"an empty text record between paragraphs is a blank line",
       join({p, cd_text("A"), p, cd_text(""), p, cd_text("B")}), "A\n\nB", {0, 2}},
      {"paragraph records with no text record between them are one break", join({p, cd_text("A"), p, p, cd_text("B")}),
       "A\nB", {0, 1}},
      {"text ahead of the first paragraph record is a paragraph of its own",
       join({cd_text("Intro"), cd_image_header(1), p, cd_text("A"), cd_text("B")}), "Intro\nAB", {0, 1, 0}},
      {"a line feed inside a record's text stays", join({p, cd_text("x\ny"), cd_text("z")}), "x\nyz", {0, 0}},
      {"empty paragraphs at the end are trimmed", join({p, cd_text("A"), p, cd_text(""), p, cd_text("")}), "A", {0}},
      // A writer that marks no paragraph at all: each text record stays a line of its own.
      {"no paragraph record: one line per text record", join({cd_text("One", 0x02), cd_text("Two"), cd_text(" three")}),
       "One\nTwo\n three", {0, 1, 1}},
      {"no paragraph record: blank lines ahead of the first run are counted on it",
       join({cd_text(""), cd_text("\x7F"), cd_text("Hello"), cd_text(""), cd_text("")}), "\n\nHello", {2}},
      // Code listings end their lines with NULs.
      {"a NUL inside a record's text ends a line",
       join({p, cd_text("0x00\0#define FIXED_PITCH"s), cd_text(" 0x01")}), "0x00\n#define FIXED_PITCH 0x01", {0, 0}},
      {"a NUL ending a record's text ends the line when its paragraph goes on",
       join({p, cd_text("*/\0"s), cd_text("#define")}), "*/\n#define", {0, 1}},
      {"two NULs ending a record's text leave a blank line", join({p, cd_text("make\0\0"s), cd_text("Then")}),
       "make\n\nThen", {0, 1}},
      {"a NUL ending a paragraph's last text adds no line", join({p, cd_text("}\0"s), p, cd_text("next")}), "}\nnext",
       {0, 1}},
      {"a Unicode character whose low byte is zero ends a record's text without ending the line",
       join({p, cd_text("\x14\x10\x00"s), cd_text("next")}), "\u1000next", {0, 0}},
  };
  for (const auto& c : cases) {
    const auto body = render(c.stream);
    EXPECT_EQ(body.text, c.text) << c.name;
    std::vector<std::uint32_t> breaks;
    for (const nsf::TextRun& run : body.runs) breaks.push_back(run.breaks_before);
    EXPECT_EQ(breaks, c.breaks) << c.name;
  }
}

TEST(RenderRichText, PlacesHotspotsAndImagesInOrder) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2};
  const Bytes stream = join({cd_file_hotspot("Report.PDF"), cd_image_header(2), cd_image_segment(png),
                             cd_image_header(1),  // no segment: no image, no counter step
                             cd_image_header(9), cd_image_segment(Bytes{'G', 'I', 'F', '8', '9', 'a'}),
                             cd_image_header(7), cd_image_segment(Bytes{1, 2, 3})});
  const auto body = render(stream);
  ASSERT_EQ(body.attachments.size(), 4u);
  EXPECT_EQ(body.attachments[0], (nsf::BodyAttachment{"Report.PDF", {}, true}));
  EXPECT_EQ(body.attachments[1], (nsf::BodyAttachment{"image_1.png", png, false}));
  EXPECT_EQ(body.attachments[2].name, "image_2.gif");
  EXPECT_EQ(body.attachments[3].name, "image_3.img");
}

TEST(IsBlankBody, OnlyWhiteSpaceAndNoObject) {
  nsf::NoteBody body;
  body.text = " \n\t \n";
  EXPECT_TRUE(nsf::is_blank_body(body));
  body.attachments.push_back({"a.txt", {}, true});
  EXPECT_FALSE(nsf::is_blank_body(body));
}

}  // namespace
