// The document walk: what each feature yields, where, and in what order; what fails the scan.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "actions.hpp"
#include "feature_documents.hpp"
#include "pdf_threat/lib.hpp"
#include "scan_helpers.hpp"

namespace pdf_threat_test {
namespace {

using pdf_threat::FindingOrigin;
using pdf_threat::PdfFinding;
using test_support::pdf_literal;
using test_support::pdf_ref;
using test_support::PdfFixture;

const std::string auto_fire = "auto-fires when PDF is opened (no user click)";
const std::string no_pattern =
    "JavaScript present with no recognised API patterns. The body may still do something useful or harmful; inspect "
    "the source manually via the JavaScript Inspector panel.";

FindingOrigin page_origin(std::uint16_t index) { return FindingOrigin{index, std::nullopt}; }
FindingOrigin annot_origin() { return FindingOrigin{0, std::array<float, 4>{10.0f, 20.0f, 30.5f, 40.0f}}; }

std::map<std::string, std::vector<PdfFinding>> expected_findings() {
  std::map<std::string, std::vector<PdfFinding>> expected;
  expected["open_action_uri"] = {
      {"External URL", "Catalog /OpenAction", "http://203.0.113.9/login",
       {auto_fire, "non-HTTPS", "IP-address host (no domain)", "path looks like a credential portal (matched 'login')"},
       std::nullopt, 1}};
  expected["page_aa"] = {{"External URL", "Page 1 /AA /O", "https://example.com/docs", {auto_fire}, page_origin(0), 1}};
  expected["annotation_rect"] = {{"External URL", "Page 1 annot 1", "https://bit.ly/3abc",
                                  {"URL shortener (bit.ly) - target hidden"}, annot_origin(), 1}};
  expected["launch"] = {{"Launch action", "Catalog /OpenAction", "calc.exe",
                         {"runs an external program/file when triggered"}, std::nullopt, 2}};
  expected["gotor"] = {{"GoToR (remote)", "Page 1 annot 1", "other.pdf", {"opens external file"}, annot_origin(), 1}};
  expected["import_data"] = {{"ImportData", "Page 1 /AA /C", "values.fdf",
                              {"loads form field values from external file"}, page_origin(0), 1}};
  expected["submit_form"] = {{"SubmitForm", "Page 1 annot 1", "http://paypal.account-check.xyz/signin",
                              {"form submission to URL", "non-HTTPS", "possible PayPal impersonation (host not canonical)",
                               "low-reputation TLD (.xyz)", "path looks like a credential portal (matched 'signin')"},
                              annot_origin(), 2}};
  expected["javascript_string"] = {
      {"JavaScript", "Names /JavaScript /init", "app.alert('Form ready');",
       {"app.alert: pops a dialog the script controls. Phishing PDFs use it to imitate Adobe / OS prompts; benign forms "
        "use it for validation messages."},
       std::nullopt, 1}};
  expected["javascript_stream"] = {
      {"JavaScript", "Catalog /OpenAction", "this.print({bUI: false, bSilent: true});",
       {"this.print with bSilent:true or bUI:false: would print without showing the dialog. A legitimate PDF wouldn't "
        "bypass the user's print confirmation."},
       std::nullopt, 1}};
  expected["utf16_script"] = {
      {"JavaScript", "Catalog /OpenAction", "app.launchURL('https://example.org');",
       {"app.launchURL: opens a web URL in the operator's browser. Legitimate for documentation links; the favourite "
        "phishing trick in malicious PDFs because the URL can be picked at runtime and is invisible until the script "
        "fires."},
       std::nullopt, 2}};
  expected["xfa"] = {{"XFA form", "Catalog /AcroForm /XFA", "Adobe XFA form (XML/HTML/JS payload)",
                      {"XFA can carry JavaScript and external references",
                       "Modern Adobe Reader disables XFA - legacy / migration only"},
                      std::nullopt, 1}};
  expected["embedded_executable"] = {{"Embedded file", "Names /EmbeddedFiles /payload", "invoice.pdf.exe",
                                      {"Embedded file in PDF", "executable extension"}, std::nullopt, 2}};
  // The open action auto-fires throughout its chain; equal severities keep the walk's order.
  expected["next_array"] = {
      {"External URL", "Catalog /OpenAction \u2192 next[0]", "https://a.example/", {auto_fire}, std::nullopt, 1},
      {"External URL", "Catalog /OpenAction \u2192 next[1]", "https://b.example/", {auto_fire}, std::nullopt, 1},
      {"JavaScript", "Catalog /OpenAction", "var x = 1;", {no_pattern}, std::nullopt, 0}};
  expected["cyclic_next"] = {
      {"External URL", "Catalog /OpenAction", "https://first.example/", {auto_fire}, std::nullopt, 1},
      {"External URL", "Catalog /OpenAction \u2192 next", "https://second.example/", {auto_fire}, std::nullopt, 1}};
  expected["cyclic_kids"] = {
      {"External URL", "Page 1 /AA /O", "https://page.example/", {auto_fire}, page_origin(0), 1},
      {"JavaScript", "Names /JavaScript /loop", "event.value = 1;",
       {"event.value: form-field validation reading the value the user typed. No external effect."}, std::nullopt, 0}};
  return expected;
}

TEST(FeatureDocuments, EachYieldsItsFindings) {
  const auto expected = expected_findings();
  const auto docs = feature_documents();
  ASSERT_EQ(docs.size(), expected.size());
  for (const FeatureDocument& doc : docs) {
    SCOPED_TRACE(doc.name);
    EXPECT_THAT(scan_ok(doc.bytes), ::testing::ElementsAreArray(expected.at(doc.name)));
  }
}

TEST(Walk, OrdersBySeverityThenKind) {
  PdfFixture pdf;
  const int gotor = pdf.add("<< /S /GoToR /F (remote.pdf) >>");
  const std::string doc = one_page_document(
      pdf, "/AcroForm << /XFA [] >> /AA << /WC " + pdf_ref(gotor) + " >> /OpenAction << /S /Launch /F (x.exe) >>", "");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].kind, "Launch action");
  EXPECT_EQ(findings[1].kind, "GoToR (remote)");
  EXPECT_EQ(findings[1].location, "Catalog /AA /WC");
  EXPECT_EQ(findings[2].kind, "XFA form");
}

TEST(Walk, AnnotationsAreReferencesOnlyAndRectNeedsFourNumbers) {
  PdfFixture pdf;
  const int three = pdf.add("<< /Rect [1 2 3] /A << /S /URI /URI (https://three.example/) >> >>");
  const int named = pdf.add("<< /Rect [1 2 /x 4] /A << /S /URI /URI (https://named.example/) >> >>");
  const int not_dict = pdf.add("42");
  const std::string inline_annot = "<< /Rect [0 0 1 1] /A << /S /URI /URI (https://inline.example/) >> >>";
  const std::string doc = one_page_document(pdf, "",
                                            "/Annots [" + inline_annot + " " + pdf_ref(not_dict) + " " + inline_annot +
                                                " " + pdf_ref(three) + " " + pdf_ref(named) + "]");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].location, "Page 1 annot 2");  // the non-dictionary used up number 1
  EXPECT_EQ(findings[0].origin, page_origin(0));
  EXPECT_EQ(findings[1].location, "Page 1 annot 3");
  EXPECT_EQ(findings[1].origin, page_origin(0));
}

TEST(Walk, AutoFireDependsOnWhereTheLinkStands) {
  PdfFixture pdf;
  const int annot = pdf.add("<< /A << /S /URI /URI (https://click.example/) >> /AA << /E << /S /URI /URI "
                            "(https://hover.example/) >> >> >>");
  const auto findings = scan_ok(one_page_document(pdf, "", "/Annots [" + pdf_ref(annot) + "]"));
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].location, "Page 1 annot 1 /AA /E");
  EXPECT_EQ(findings[0].reasons, std::vector<std::string>{auto_fire});
  EXPECT_EQ(findings[0].severity, 1);
  EXPECT_EQ(findings[1].location, "Page 1 annot 1");
  EXPECT_TRUE(findings[1].reasons.empty());
  EXPECT_EQ(findings[1].severity, 0);
}

TEST(Walk, EntriesThatAreNotWhatTheyShouldBeAreSkipped) {
  struct Case {
    std::string name;
    std::string catalog_entries;
    std::size_t findings;
  };
  PdfFixture pdf;
  const int uri_string = pdf.add("(https://indirect.example/)");
  const int names_array = pdf.add("[(a) << /S /Launch /F (a.exe) >>]");
  const int spec_number = pdf.add("<< /UF 7 /F (fallback.exe) >>");
  const std::vector<Case> cases = {
      // A URI given by reference gives nothing, but its chain is still followed.
      {"uri_by_reference", "/OpenAction << /S /URI /URI " + pdf_ref(uri_string) + " /Next << /S /Launch >> >>", 1},
      {"unknown_type", "/OpenAction << /S /GoTo /D [0 /Fit] >>", 0},
      {"type_as_string", "/OpenAction << /S (URI) /URI (https://x.example/) >>", 0},
      {"names_by_reference", "/Names << /JavaScript << /Names " + pdf_ref(names_array) + " >> >>", 0},
      {"stream_as_action_dictionary", "/AA " + pdf_ref(pdf.add_stream("", "x")), 0},
      {"odd_names_and_non_string_name", "/Names << /EmbeddedFiles << /Names [/n (x) (b) " + pdf_ref(spec_number) +
                                            " (dangling)] >> >>",
       1},
  };
  const std::string doc_prefix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfFixture copy = pdf;
    const auto findings = scan_ok(one_page_document(copy, c.catalog_entries, ""));
    EXPECT_EQ(findings.size(), c.findings);
    if (c.name == "odd_names_and_non_string_name" && !findings.empty()) {
      // A UF that is not a string does not fall back to F: the tree name is the file name.
      EXPECT_EQ(findings[0].target, "b");
      EXPECT_EQ(findings[0].severity, 1);
    }
  }
}

TEST(Actions, FileTargetAndAutoFireLocations) {
  struct Case {
    std::string action;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"<< /S /Launch /F (calc.exe) >>", "calc.exe"},
      {"<< /S /Launch /F << /F (dos.exe) /UF (unicode.exe) >> >>", "unicode.exe"},
      {"<< /S /Launch /F << /F (dos.exe) >> >>", "dos.exe"},
      {"<< /S /Launch /F << /UF 5 /F (dos.exe) >> >>", ""},
      {"<< /S /Launch /F /calc.exe >>", ""},
      {"<< /S /Launch /F 4 0 R >>", ""},
      {"<< /S /Launch /Win << /F (cmd.exe) >> >>", ""},
  };
  QPDF context;
  context.emptyPDF();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(pdf_threat::action_file_target(QPDFObjectHandle::parse(&context, c.action)), c.target);
  }
  for (const char* location : {"Catalog /OpenAction \u2192 next", "Catalog /AA /WC", "Page 3 /AA /O",
                               "Page 1 annot 2 /AA /E \u2192 next[0]"}) {
    EXPECT_TRUE(pdf_threat::is_auto_fire_location(location)) << location;
  }
  for (const char* location : {"Page 1 annot 2", "Names /JavaScript /AA", "Page 1 annot 1 \u2192 next"}) {
    EXPECT_FALSE(pdf_threat::is_auto_fire_location(location)) << location;
  }
}

TEST(Walk, DirectCatalogInTheTrailerYieldsNothing) {
  PdfFixture pdf;
  const int page = pdf.reserve();
  const int pages = pdf.add("<< /Type /Pages /Kids [" + pdf_ref(page) + "] /Count 1 >>");
  pdf.set(page, "<< /Type /Page /Parent " + pdf_ref(pages) + " >>");
  const std::string doc =
      pdf.build("/Root << /Type /Catalog /Pages " + pdf_ref(pages) + " /OpenAction << /S /Launch /F (x) >> >>");
  EXPECT_TRUE(scan_ok(doc).empty());
}

TEST(Walk, PagesAreNumberedInTreeOrderAcrossNodes) {
  PdfFixture pdf;
  const auto page_with_link = [&](int parent, const std::string& address) {
    return pdf.add("<< /Type /Page /Parent " + pdf_ref(parent) + " /AA << /O << /S /URI /URI " + pdf_literal(address) +
                   " >> >> >>");
  };
  const int root = pdf.reserve();
  const int inner = pdf.reserve();
  const int p1 = page_with_link(inner, "https://one.example/");
  const int p2 = page_with_link(inner, "https://two.example/");
  const int p3 = page_with_link(root, "https://three.example/");
  pdf.set(inner, "<< /Type /Pages /Parent " + pdf_ref(root) + " /Kids [" + pdf_ref(p1) + " " + pdf_ref(p2) +
                     "] /Count 2 >>");
  pdf.set(root, "<< /Type /Pages /Kids [" + pdf_ref(inner) + " " + pdf_ref(p3) + "] /Count 3 >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + pdf_ref(root) + " >>");
  const auto findings = scan_ok(pdf.build("/Root " + pdf_ref(catalog)));
  ASSERT_EQ(findings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(findings[i].location, "Page " + std::to_string(i + 1) + " /AA /O");
    EXPECT_EQ(findings[i].origin->page_index, i);
  }
}

TEST(Failures, LoadAndDecryptMessages) {
  auto empty = pdf_threat::analyze_pdf({});
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error().display(), ::testing::StartsWith("parse PDF: load PDF (qpdf): "));

  PdfFixture pdf;
  const int encrypt = pdf.add("<< /Filter /NoSuchHandler /V 9 >>");
  const int catalog = pdf.add("<< /Type /Catalog >>");
  const auto unsupported =
      scan(pdf.build("/Root " + pdf_ref(catalog) + " /Encrypt " + pdf_ref(encrypt) + " /ID [<00> <00>]"));
  ASSERT_FALSE(unsupported.ok());
  EXPECT_THAT(unsupported.error().display(),
              ::testing::StartsWith("parse PDF: decrypt PDF: empty user password failed; the document is password "
                                    "protected and could not be examined: "));
}

}  // namespace
}  // namespace pdf_threat_test
