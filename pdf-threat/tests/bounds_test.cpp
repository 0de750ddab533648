// Hostile structure: nesting, deep and cyclic trees, long chains, shared objects and stream bombs all
// end the scan with a result or a clear failure, in bounded time and memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature_documents.hpp"
#include "pdf_threat/lib.hpp"
#include "scan_helpers.hpp"

namespace pdf_threat_test {
namespace {

using test_support::pdf_literal;
using test_support::pdf_ref;
using test_support::PdfFixture;

std::size_t depth_of(const std::string& bytes) {
  return pdf_threat::max_nesting_depth(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(NestingPrescan, CountsOutsideStreamData) {
  struct Case {
    std::string bytes;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"<< /A [ [ 1 ] ] >>", 3},
      {"<< [ >> ] ]]] <<", 2},
      {"]]]" + std::string(65, '['), 65},
      {"< [ > ] <> >", 1},
      {"[ stream [[[[ endstream [", 2},
      {"[[ stream [[[[[[", 2},
      {"[[ endstream [", 3},
      {"[ streamendstrea [[[", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(depth_of(c.bytes), c.depth);
  }
}

TEST(NestingPrescan, RefusesPast64) {
  PdfFixture ok_pdf;
  EXPECT_TRUE(scan(one_page_document(ok_pdf, "/X " + std::string(63, '[') + std::string(63, ']'), "")).ok());

  PdfFixture deep;
  const auto refused = scan(one_page_document(deep, "/X " + std::string(64, '[') + std::string(64, ']'), ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "parse PDF: this file nests arrays or dictionaries 65 deep, and this refuses to parse past 64. Parsing it "
            "would end the process rather than fail");
  EXPECT_EQ(scan(std::string(100000, '[')).error().messages.size(), 2u);
}

// The pre-scan stops at a "stream" with no "endstream" after it, so a string holding that word hides
// any nesting behind it; the walk and the reader must bear it on their own.
TEST(NestingPrescan, BypassedByAStringStillEndsTheScan) {
  for (const std::string& opener : {std::string("["), std::string("<< /A ")}) {
    std::string nest;
    for (int i = 0; i < 100000; ++i) nest += opener;
    PdfFixture pdf;
    const int action = pdf.add("<< /S /URI /URI (https://x.example/) /T (stream) /X " + nest + " >>");
    const std::string doc = one_page_document(pdf, "/OpenAction " + pdf_ref(action), "");
    ASSERT_LE(depth_of(doc), 64u);
    const auto result = scan(doc);
    if (result.ok()) {
      EXPECT_LE(result->size(), 1u);
    }
  }
}

TEST(PageTree, HundredThousandLevelsDeep) {
  constexpr int levels = 100000;
  PdfFixture pdf;
  const int first = pdf.reserve();
  int parent = first;
  for (int i = 1; i < levels; ++i) {
    const int node = pdf.reserve();
    pdf.set(parent, "<< /Type /Pages /Kids [" + pdf_ref(node) + "] /Count 1 >>");
    parent = node;
  }
  pdf.set(parent, "<< /Type /Pages /Kids [" + pdf_ref(parent + 1) + "] /Count 1 >>");
  pdf.add("<< /Type /Page /AA << /O << /S /URI /URI (https://bottom.example/) >> >> >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + pdf_ref(first) + " >>");
  const auto findings = scan_ok(pdf.build("/Root " + pdf_ref(catalog)));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].location, "Page 1 /AA /O");
}

TEST(PageTree, SharedNodesAndPagesAreWalkedOnce) {
  PdfFixture pdf;
  const int page = pdf.add("<< /Type /Page /AA << /O << /S /URI /URI (https://p.example/) >> >> >>");
  std::string kids;
  for (int i = 0; i < 2000; ++i) kids += pdf_ref(page) + " ";
  const int node = pdf.add("<< /Type /Pages /Kids [" + kids + "] >>");
  std::string nodes;
  for (int i = 0; i < 2000; ++i) nodes += pdf_ref(node) + " ";
  const int root = pdf.add("<< /Type /Pages /Kids [" + nodes + "] >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + pdf_ref(root) + " >>");
  const auto findings = scan_ok(pdf.build("/Root " + pdf_ref(catalog)));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].location, "Page 1 /AA /O");
}

TEST(NameTree, CyclesAndDeepKidsEnd) {
  PdfFixture pdf;
  const int script = pdf.add("<< /S /JavaScript /JS (app.alert\\(1\\)) >>");
  const int a = pdf.reserve();
  const int b = pdf.add("<< /Kids [" + pdf_ref(a) + "] /Names [(b) " + pdf_ref(script) + "] >>");
  pdf.set(a, "<< /Kids [" + pdf_ref(b) + " " + pdf_ref(a) + "] /Names [(a) " + pdf_ref(script) + "] >>");
  const auto findings = scan_ok(one_page_document(pdf, "/Names << /JavaScript " + pdf_ref(a) + " >>", ""));
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].location, "Names /JavaScript /a");
  EXPECT_EQ(findings[1].location, "Names /JavaScript /b");
}

TEST(Chains, DeepChainsStopWithAReason) {
  PdfFixture pdf;
  const auto chain = [&](int length) {
    int next = pdf.add("<< /S /URI /URI (https://end.example/) >>");
    for (int i = 1; i < length; ++i) next = pdf.add("<< /S /URI /URI (https://x.example/) /Next " + pdf_ref(next) + " >>");
    return next;
  };
  const int accepted = chain(257);
  PdfFixture copy = pdf;
  EXPECT_EQ(scan_ok(one_page_document(copy, "/OpenAction " + pdf_ref(accepted), "")).size(), 257u);
  const int refused = chain(258);
  const auto result = scan(one_page_document(pdf, "/OpenAction " + pdf_ref(refused), ""));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().display(), ::testing::StartsWith("examine PDF: follow-up actions are chained more than 256"));
}

TEST(Chains, RepeatedFollowUpsInOneChainAreExaminedOnce) {
  // Each level lists the next one twice: without a record of what was examined this doubles per level.
  PdfFixture pdf;
  int next = pdf.add("<< /S /URI /URI (https://leaf.example/) >>");
  for (int i = 0; i < 60; ++i) {
    next = pdf.add("<< /S /GoTo /Next [" + pdf_ref(next) + " " + pdf_ref(next) + "] >>");
  }
  const auto findings = scan_ok(one_page_document(pdf, "/OpenAction " + pdf_ref(next), ""));
  ASSERT_EQ(findings.size(), 1u);
}

TEST(Budget, ObjectsSharedAlongManyPathsStopTheScan) {
  // Every annotation starts the same 200-long chain: 20,000 annotations reach 4,000,000 actions.
  PdfFixture pdf;
  int next = pdf.add("<< /S /GoTo >>");
  for (int i = 1; i < 200; ++i) next = pdf.add("<< /S /GoTo /Next " + pdf_ref(next) + " >>");
  std::string annots;
  for (int i = 0; i < 20000; ++i) annots += pdf_ref(pdf.add("<< /A " + pdf_ref(next) + " >>")) + " ";
  const auto result = scan(one_page_document(pdf, "", "/Annots [" + annots + "]"));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().display(), ::testing::StartsWith("examine PDF: the document is walked along more than"));
}

TEST(StreamBombs, EndAtTheCap) {
  // Three layers of deflate over 1 GiB of zeros, built layer by layer from a small seed.
  std::string layer = deflate(std::string(std::size_t{64} << 20, '\0'));
  std::string bomb_filters = "/FlateDecode";
  for (int i = 0; i < 2; ++i) {
    layer = deflate(layer);
    bomb_filters += " /FlateDecode";
  }
  std::string many_filters;
  for (int i = 0; i < 5000; ++i) many_filters += "/ASCIIHexDecode ";
  PdfFixture pdf;
  const int bomb = pdf.add_stream("/Filter [" + bomb_filters + "]", layer);
  const int chain = pdf.add_stream("/Filter [" + many_filters + "]", "41>");
  const std::string doc = one_page_document(pdf,
                                            "/OpenAction << /S /JavaScript /JS " + pdf_ref(bomb) +
                                                " /Next << /S /JavaScript /JS " + pdf_ref(chain) + " >> >>",
                                            "");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_THAT(findings[0].reasons[0], ::testing::HasSubstr("more than 16 MiB"));
  EXPECT_THAT(findings[1].reasons[0], ::testing::HasSubstr("filters are not ones"));
}

TEST(DamagedObjects, OneBadItemPassesOverThatItemOnly) {
  PdfFixture pdf;
  const int good = pdf.add("<< /S /Launch /F (good.exe) >>");
  const int bad = pdf.add("<< /S /Launch /F (bad.exe) >>");
  std::string doc = one_page_document(pdf, "/AA << /A " + pdf_ref(bad) + " /B " + pdf_ref(good) + " >>", "");
  // Break the object the first entry names so that the reader cannot parse it.
  const std::string marker = std::to_string(bad) + " 0 obj\n<<";
  doc.replace(doc.find(marker), marker.size(), std::to_string(bad) + " 0 obj\n<)");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].target, "good.exe");
}

}  // namespace
}  // namespace pdf_threat_test
