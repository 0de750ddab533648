// CD record iteration and rich-text rendering.

#include <gtest/gtest.h>

#include <vector>

#include "nsf/cd.hpp"
#include "support/nsf_image.hpp"

namespace {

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

TEST(RenderRichText, BuildsLinesAndStyledRuns) {
  const Bytes stream = join({cd_paragraph(), cd_text("First", 0x01), cd_text("Second", 0x0A),
                             cd_paragraph(), cd_text("\x7F\x7F"), cd_text("Ge\x84ndert"), cd_text("end\n\n")});
  const auto body = render(stream);
  EXPECT_EQ(body.text, "First\nSecond\n\nGe\xC3\xA4ndert\nend");
  // Each run records the line feeds of the text between it and the previous run: the second run of
  // a paragraph starts a new line too.
  const std::vector<nsf::TextRun> runs = {
      {"First", true, false, false, false, true, 0},
      {"Second", false, true, false, true, false, 1},
      // A run of control bytes adds an empty line and no run; the paragraph flag waits for the next.
      {"Ge\xC3\xA4ndert", false, false, false, false, true, 2},
      {"end\n\n", false, false, false, false, false, 1},
  };
  EXPECT_EQ(body.runs, runs);

  // Blank lines ahead of the first run are counted on it; those after the last run are trimmed
  // from the text and belong to no run.
  const auto leading = render(join({cd_text(""), cd_text("\x7F"), cd_text("Hello"), cd_text(""), cd_text("")}));
  EXPECT_EQ(leading.text, "\n\nHello");
  EXPECT_EQ(leading.runs, (std::vector<nsf::TextRun>{{"Hello", false, false, false, false, false, 2}}));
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
