// Script checks, excerpts, PDF text decoding and capped stream reading.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qpdf_headers.hpp"

#include "feature_documents.hpp"
#include "pdf_text.hpp"
#include "scan_helpers.hpp"
#include "script_checks.hpp"
#include "stream_reader.hpp"

namespace pdf_threat_test {
namespace {

using pdf_threat::assess_script;
using pdf_threat::script_excerpt;
using test_support::pdf_ref;
using test_support::PdfFixture;

// The first words of each reason, enough to tell the rows apart.
std::vector<std::string> heads(const std::vector<std::string>& reasons) {
  std::vector<std::string> out;
  for (const std::string& r : reasons) out.push_back(r.substr(0, r.find_first_of(":(")));
  return out;
}

TEST(ScriptChecks, RowsAndSeverity) {
  struct Case {
    std::string script;
    std::vector<std::string> heads;
    int severity;
  };
  const std::vector<Case> cases = {
      {"APP.LaunchURL('x'); getURL(u); this.submitForm(); SOAP.request(); Net.HTTP; new XMLHttpRequest()",
       {"app.launchURL", "getURL", "submitForm", "SOAP.*", "Net.HTTP / Net.streamFromString", "XMLHTTPRequest"}, 2},
      {"this.mailDoc(); Collab.collectEmailInfo(); this.exportDataObject({})",
       {"mailDoc / mailForm", "Collab.collectEmailInfo", "importDataObject / exportDataObject"}, 2},
      {"x = eval(s)", {"eval"}, 2},
      {"window.eval(s); my_eval(s); retrieval(s); x1eval(s)", {}, 0},
      {"eval(s)", {"eval"}, 2},
      {"util.printf('%45000f', 1); Collab.getIcon('a'); unescape('%u9090')",
       {"util.printf", "Collab.getIcon* / getIconFromRelativePath", "unescape"}, 2},
      {"a='\\x41\\x42\\x43\\X44'", {"Many hex / unicode escape sequences"}, 2},
      {"a='\\x41\\x42\\x43'", {}, 0},
      {"a='\\u0041\\u0041\\u0041\\u0041\\u0041\\u0041\\u0041\\U0041'", {"Many hex / unicode escape sequences"}, 2},
      {"a='\\u0041\\u0041\\u0041\\u0041\\u0041\\u0041\\u0041'", {}, 0},
      {"this.print({bUI : false})", {"this.print with bSilent"}, 1},
      {"this.print(true)", {"this.print"}, 1},
      {"this.saveAs('/x'); app.execMenuItem('Quit'); app.openDoc('b.pdf'); this.getDataObjectContents('a')",
       {"saveAs", "app.execMenuItem", "app.openDoc", "getDataObjectContents"}, 1},
      {"identity.email; xfa.host; this.setField(); app.alert(1)",
       {"Identity.* ", "xfa.* access", "setField", "app.alert"}, 1},
      {"getField('a'); util.printd('yyyy', d); event.value", {"getField", "util.printd", "event.value"}, 0},
      {"getField('a'); eval(x)", {"eval", "getField"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = assess_script(c.script, "Catalog /OpenAction");
    if (c.heads.empty()) {
      EXPECT_THAT(result.reasons, ::testing::ElementsAre(::testing::StartsWith("JavaScript present with no recognised")));
    } else {
      EXPECT_EQ(heads(result.reasons), c.heads);
    }
    EXPECT_EQ(result.severity, c.severity);
  }
}

TEST(ScriptChecks, SilentPrintLooksOnlyAtTheFirst300Bytes) {
  const std::string far = "this.print" + std::string(390, ' ') + "bsilent:true";
  EXPECT_EQ(heads(assess_script(far + " this.print(", "").reasons), std::vector<std::string>{"this.print"});
  EXPECT_THAT(assess_script(far, "").reasons[0], ::testing::StartsWith("JavaScript present"));
  const std::string near = "this.print" + std::string(270, ' ') + "bsilent:true";
  EXPECT_EQ(heads(assess_script(near, "").reasons), std::vector<std::string>{"this.print with bSilent"});
}

TEST(ScriptChecks, InternalHookKeepsTheSeverityTheRowsFound) {
  const auto filed = assess_script("app.launchURL('https://x.example')", "Names /JavaScript /!ADBE::0100_VersChkStrings");
  ASSERT_EQ(filed.reasons.size(), 2u);
  EXPECT_THAT(filed.reasons[0], ::testing::StartsWith("Adobe Reader internal hook"));
  EXPECT_THAT(filed.reasons[1], ::testing::StartsWith("app.launchURL"));
  EXPECT_EQ(filed.severity, 2);

  // Naming the namespace in the script text marks it, and lowers nothing either.
  const auto named = assess_script("// !ADBE::\nthis.submitForm('http://x')", "Page 1 annot 1");
  EXPECT_THAT(named.reasons[0], ::testing::StartsWith("Adobe Reader internal hook"));
  EXPECT_EQ(named.severity, 2);

  const auto benign = assess_script("var a = 1;", "Catalog /AA /ADBE");
  EXPECT_THAT(benign.reasons, ::testing::ElementsAre(::testing::StartsWith("Adobe Reader internal hook"),
                                                     ::testing::StartsWith("JavaScript present with no")));
  EXPECT_EQ(benign.severity, 0);
}

TEST(ScriptExcerpt, ReadableBinaryAndLong) {
  EXPECT_EQ(script_excerpt(""), "");
  EXPECT_EQ(script_excerpt("a\tb\u00e9"), "a\tb\u00b7");
  const std::string readable(1000, 'x');
  EXPECT_EQ(script_excerpt(readable), std::string(200, 'x') + "\u2026");
  // 30 characters, 14 printable: binary, with the count and the excerpt on the next line.
  const std::string binary = std::string(14, 'a') + std::string(16, '\x01');
  std::string shown = std::string(14, 'a');
  for (int i = 0; i < 16; ++i) shown += "\u00b7";
  EXPECT_EQ(script_excerpt(binary), "(binary content, ~30 chars; not human-readable)\n" + shown);
  // 20 characters are too few to call binary.
  EXPECT_EQ(script_excerpt(std::string(20, '\x01')).find("(binary"), std::string::npos);
}

TEST(PdfText, DecodesByteOrderMarksAndRepairsBadSequences) {
  EXPECT_EQ(pdf_threat::decode_pdf_text(std::string("\xFE\xFF\x00\x41\x04\x10\x00", 7)), "A\u0410");
  EXPECT_EQ(pdf_threat::decode_pdf_text(std::string("\xFF\xFE\x41\x00\x3D\xD8\x00\xDE", 8)), "A\U0001F600");
  EXPECT_EQ(pdf_threat::decode_pdf_text(std::string("\xFE\xFF\xD8\x00\x00\x41", 6)), "\uFFFDA");
  EXPECT_EQ(pdf_threat::decode_pdf_text(std::string("\xFE\xFF\xDC\x00", 4)), "\uFFFD");
  EXPECT_EQ(pdf_threat::decode_pdf_text("a\xC3(b\xFF"), "a\uFFFD(b\uFFFD");
  EXPECT_EQ(pdf_threat::unicode_lower("APP.ALERT \u0410\u0411"), "app.alert \u0430\u0431");
}

// Reads object 2 of a one-stream document through the capped reader.
base::Result<std::string, pdf_threat::StreamReadError> read_stream(const std::string& entries, const std::string& data,
                                                                   std::size_t cap) {
  PdfFixture pdf;
  const int stream = pdf.add_stream(entries, data);
  const int catalog = pdf.add("<< /Type /Catalog /S " + pdf_ref(stream) + " >>");
  const std::string doc = pdf.build("/Root " + pdf_ref(catalog));
  QPDF reader;
  reader.setSuppressWarnings(true);
  reader.processMemoryFile("test", doc.data(), doc.size());
  return pdf_threat::read_stream_capped(reader.getObjectByID(stream, 0), cap);
}

// The decoded text, or the error's number in angle brackets.
std::string outcome(const base::Result<std::string, pdf_threat::StreamReadError>& result) {
  return result.ok() ? *result : "<" + std::to_string(static_cast<int>(result.error())) + ">";
}

TEST(StreamReader, CapHoldsThroughEveryFilter) {
  using pdf_threat::StreamReadError;
  const std::string hello = "hello script";
  EXPECT_EQ(outcome(read_stream("", hello, 100)), hello);
  EXPECT_EQ(outcome(read_stream("/Filter /FlateDecode", deflate(hello), 100)), hello);
  EXPECT_EQ(outcome(read_stream("/Filter /FlateDecode", deflate(hello), hello.size())), hello);
  EXPECT_EQ(read_stream("/Filter /FlateDecode", deflate(hello), hello.size() - 1).error(), StreamReadError::too_large);
  EXPECT_EQ(read_stream("", hello, hello.size() - 1).error(), StreamReadError::too_large);
  // A first filter that expands little, then one that expands a lot.
  const std::string hex = test_support::pdf_hex(deflate(std::string(4096, 'a'))).substr(1);  // data ends at ">"
  EXPECT_EQ(outcome(read_stream("/Filter [/ASCIIHexDecode /FlateDecode]", hex, 4096)), std::string(4096, 'a'));
  EXPECT_EQ(read_stream("/Filter [/ASCIIHexDecode /FlateDecode]", hex, 4095).error(), StreamReadError::too_large);
  EXPECT_EQ(read_stream("/Filter /DCTDecode", hello, 100).error(), StreamReadError::not_measurable);
  EXPECT_EQ(read_stream("/Filter /FlateDecode", "not deflate data", 100).error(), StreamReadError::not_decodable);
  EXPECT_EQ(read_stream("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4000000000 >>", deflate(hello), 100)
                .error(),
            StreamReadError::not_measurable);
}

TEST(StreamReader, ScriptsAreReadUpTo16MiBExactly) {
  const std::size_t cap = pdf_threat::script_stream_cap;
  const auto exact = read_stream("/Filter /FlateDecode", deflate(std::string(cap, ' ')), cap);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), cap);
  EXPECT_EQ(read_stream("/Filter /FlateDecode", deflate(std::string(cap + 1, ' ')), cap).error(),
            pdf_threat::StreamReadError::too_large);
}

TEST(ScriptFindings, UnreadScriptIsReportedAsNotExamined) {
  PdfFixture pdf;
  const int big = pdf.add_stream("/Filter /FlateDecode", deflate(std::string(pdf_threat::script_stream_cap + 1, ' ')));
  const int jpeg = pdf.add_stream("/Filter /DCTDecode", "app.launchURL('x')");
  const std::string doc = one_page_document(pdf,
                                            "/OpenAction << /S /JavaScript /JS " + pdf_ref(big) +
                                                " >> /AA << /WC << /S /JavaScript /JS " + pdf_ref(jpeg) + " >> >>",
                                            "");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 2u);
  for (const auto& finding : findings) {
    EXPECT_EQ(finding.kind, "JavaScript");
    EXPECT_EQ(finding.target, "");
    EXPECT_EQ(finding.severity, 1);
    ASSERT_EQ(finding.reasons.size(), 1u);
    EXPECT_THAT(finding.reasons[0], ::testing::HasSubstr("NOT examined"));
  }
  EXPECT_THAT(findings[0].reasons[0], ::testing::HasSubstr("more than 16 MiB"));
  EXPECT_THAT(findings[1].reasons[0], ::testing::HasSubstr("filters"));
}

TEST(ScriptFindings, MissingOrDanglingScriptIsAnEmptyScript) {
  PdfFixture pdf;
  const std::string doc = one_page_document(
      pdf, "/OpenAction << /S /JavaScript /Next << /S /JavaScript /JS 99 0 R >> >>", "");
  const auto findings = scan_ok(doc);
  ASSERT_EQ(findings.size(), 2u);
  for (const auto& finding : findings) {
    EXPECT_EQ(finding.target, "");
    EXPECT_EQ(finding.severity, 0);
    EXPECT_THAT(finding.reasons, ::testing::ElementsAre(::testing::StartsWith("JavaScript present with no")));
  }
}

}  // namespace
}  // namespace pdf_threat_test
