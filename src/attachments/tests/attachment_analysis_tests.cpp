#include "attachments/attachment_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pdf_fixture.hpp"
#include "support/pe_image.hpp"
#include "support/zip_builder.hpp"

namespace attachments {
namespace {

using shared::Severity;
using test_support::pdf_ref;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> titles(std::string_view name, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const auto& f : analyze_attachment(name, bytes)) out.push_back(f.title);
  return out;
}

std::string pdf_with_open_action(const std::string& action) {
  test_support::PdfFixture pdf;
  const int page = pdf.reserve();
  const int pages = pdf.add("<< /Type /Pages /Kids [" + pdf_ref(page) + "] /Count 1 >>");
  pdf.set(page, "<< /Type /Page /Parent " + pdf_ref(pages) + " /MediaBox [0 0 612 792] >>");
  const int catalog =
      pdf.add("<< /Type /Catalog /Pages " + pdf_ref(pages) + (action.empty() ? "" : " /OpenAction " + action) + " >>");
  return pdf.build("/Root " + pdf_ref(catalog));
}

TEST(AttachmentAnalysis, EarlyExits) {
  const auto empty = analyze_attachment("any.pdf", {});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].title, "No content to examine");
  EXPECT_EQ(empty[0].severity, Severity::Unexamined);

  std::vector<std::uint8_t> big(67'108'865, 0);
  big[0] = 'M';
  big[1] = 'Z';
  const auto capped = analyze_attachment("big.exe", big);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].title, "Attachment exceeds the analysis cap");
  EXPECT_EQ(capped[0].detail, "67108865 bytes is over the 67108864-byte cap; this attachment was NOT examined.");
  big.pop_back();
  EXPECT_EQ(titles("big.exe", big),
            (std::vector<std::string>{"Executable image", "Executable or scripting file extension"}));
}

TEST(AttachmentAnalysis, StepsByNameAndContent) {
  const auto pe = test_support::make_tiny_pe(test_support::PeKind::Pe32);
  auto mz_only = bytes_of("MZ");
  mz_only.resize(102, 0);
  std::vector<std::uint8_t> rar = bytes_of("Rar!\x1A\x07\x01");
  rar.resize(64, 0);
  const std::vector<std::uint8_t> plain(70'000, 0x41);
  const std::vector<std::uint8_t> smaller(60'000, 0x41);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"setup.exe", pe,
       {"Executable image", "Executable or scripting file extension", "Windows executable image",
        "No embedded code signature"}},
      {"notes.txt", mz_only, {"Executable image", "Extension does not match the content"}},
      {"page.HTML", bytes_of("<p><script>go()</script>"), {"Executable script in the body (in the attachment)"}},
      {"legacy.htm", bytes_of("\xFF\xFE<ScRiPt>"), {"Executable script in the body (in the attachment)"}},
      {"archive.rar", rar, {"Archive format not enumerated"}},
      {"x.js", bytes_of("alert(1)"), {"Executable or scripting file extension"}},
      {"xjs", bytes_of("alert(1)"), {}},
      {"disk.iso", plain, {"Disk image was not examined"}},
      {"disk.iso", smaller, {}},
      {"archive.", rar, {"Extension does not match the content", "Archive format not enumerated"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(c.name, c.bytes), c.titles) << c.name;

  const auto mismatch = analyze_attachment("notes.txt", mz_only);
  EXPECT_EQ(mismatch[1].detail, "Named .txt but the bytes are exe.");
  EXPECT_EQ(analyze_attachment("archive.", rar)[0].detail, "Named . but the bytes are rar.");
}

TEST(AttachmentAnalysis, PdfScanResultsBecomeFindings) {
  const auto clean = analyze_attachment("clean.PDF", bytes_of(pdf_with_open_action("")));
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].title, "PDF examined, nothing flagged");
  EXPECT_EQ(clean[0].severity, Severity::Info);

  const auto launch = analyze_attachment("doc.pdf", bytes_of(pdf_with_open_action("<< /S /Launch /F (calc.exe) >>")));
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(launch[0].title, "PDF: Launch action");
  EXPECT_EQ(launch[0].detail, "calc.exe [Catalog /OpenAction] (runs an external program/file when triggered)");
  EXPECT_EQ(launch[0].severity, Severity::Critical);

  // A ZIP archive named as a PDF: the mismatch, the failed scan, then the archive step.
  const std::string zip = test_support::build_raw_zip({{"a.txt"}});
  const auto renamed = analyze_attachment("report.pdf", bytes_of(zip));
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0].title, "Extension does not match the content");
  EXPECT_EQ(renamed[1].title, "PDF could not be examined");
  EXPECT_TRUE(renamed[1].detail.ends_with(
      ". The document was NOT analysed - encrypted, truncated or malformed are all possible, and none of them means "
      "it is safe."));
  EXPECT_TRUE(renamed[1].detail.starts_with("parse PDF: ")) << renamed[1].detail;
}

}  // namespace
}  // namespace attachments
