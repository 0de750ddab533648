#include "attachments/html_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attachments {
namespace {

using shared::Severity;

struct Seen {
  std::string title;
  std::string detail;
  Severity severity;
};

std::vector<Seen> seen(const std::string& text) {
  std::vector<Seen> out;
  for (const auto& f : analyze_html_body(text)) out.push_back({f.title, f.detail, f.severity});
  return out;
}

TEST(HtmlAnalysis, BlankTextGivesNothing) {
  for (const std::string& text : {std::string(), std::string("  \r\n\t "), std::string("\xC2\xA0\xE2\x80\x83")}) {
    EXPECT_TRUE(analyze_html_body(text).empty());
  }
}

TEST(HtmlAnalysis, CasesAndTheirFindings) {
  struct Case {
    std::string body;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"<p>plain</p>", {}},
      {"<SCRIPT>x()</SCRIPT>", {"Executable script in the body"}},
      // Non-ASCII capitals are not folded: the pattern spelled with a Kelvin sign is not found.
      {"<\xE2\x84\xAAscript>", {}},
      {"<iframe src=x>", {"Inline frame"}},
      {"<FORM action=y>", {"Form in the body"}},
      {"<input TYPE=PASSWORD>", {"Password field in the body"}},
      {"<input type=\"password\">", {"Password field in the body"}},
      {"<input type = password>", {}},
      {"<meta http-equiv=\"Refresh\" content=0>", {"Meta refresh redirect"}},
      {"<meta http-equiv=refresh>", {"Meta refresh redirect"}},
      {"<a href='data:text/html,x'>", {"Script or data URL"}},
      {"<script>eval(atob('x'))</script>",
       {"Executable script in the body", "Script decoder call", "Script decoder call"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> titles;
    for (const auto& f : analyze_html_body(c.body)) titles.push_back(f.title);
    EXPECT_EQ(titles, c.titles) << c.body;
  }
}

TEST(HtmlAnalysis, SchemesKeepTableOrderWithLowerCasePatternInDetail) {
  const auto findings = seen("<a href='VBScript:x'>a</a><a href='JavaScript:y'>");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].detail, "Contains a javascript: URL, which executes in the client's context.");
  EXPECT_EQ(findings[1].detail, "Contains a vbscript: URL, which executes in the client's context.");
  EXPECT_EQ(findings[0].severity, Severity::Critical);
}

TEST(HtmlAnalysis, EventHandlersAreOneFindingInTableOrder) {
  const auto findings = seen("<b onclick=a() onload=b() ONFOCUS=c>");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].title, "Inline event handler");
  EXPECT_EQ(findings[0].detail, "Present: onload=, onclick=, onfocus=");
  EXPECT_EQ(findings[0].severity, Severity::Warning);
}

TEST(HtmlAnalysis, DecoderDetailNamesTheLowerCasePattern) {
  const auto findings = seen("String.fromCharCode(65)");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].detail, "Contains fromcharcode, commonly used to hide a payload.");
}

TEST(HtmlAnalysis, CapAppliesAboveSixtyFourMebibytes) {
  std::string body(kAnalysisCapBytes, 'a');
  body.replace(0, 8, "<script>");
  EXPECT_EQ(seen(body).front().title, "Executable script in the body");
  body.push_back('a');
  const auto capped = seen(body);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].title, "Body exceeds the analysis cap");
  EXPECT_EQ(capped[0].detail, "The body was NOT examined.");
  EXPECT_EQ(capped[0].severity, Severity::Unexamined);
}

}  // namespace
}  // namespace attachments
