#include "notes/header_auth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using notes::HeaderPair;
using shared::Severity;

struct FindingRow {
  std::string title;
  Severity severity;
};

std::vector<FindingRow> findings_of(std::vector<HeaderPair> pairs) {
  std::vector<FindingRow> rows;
  for (const shared::Finding& f :
       notes::make_auth_findings(notes::summarize_auth_headers(notes::collect_auth_headers(std::move(pairs))))) {
    rows.push_back({f.title, f.severity});
  }
  return rows;
}

bool operator==(const FindingRow& a, const FindingRow& b) { return a.title == b.title && a.severity == b.severity; }
void PrintTo(const FindingRow& row, std::ostream* os) { *os << row.title << "/" << static_cast<int>(row.severity); }

// Header blocks as gateways write them, stored in a note's $AdditionalHeaders item.
constexpr const char* kPassingBlock =
    "Received: from mx.example.org (mx.example.org [192.0.2.7])\r\n"
    "\tby gw.example.net with ESMTPS id 4A1;\r\n"
    "\tTue, 3 Mar 2020 10:00:00 +0000\r\n"
    "Authentication-Results: gw.example.net;\r\n"
    "\tspf = Pass smtp.mailfrom=alice@example.org;\r\n"
    " dkim=pass header.d=example.org header.s=sel1;\r\n"
    "  dmarc=pass (p=REJECT) header.from=example.org\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; d=Example.ORG; s=sel1; bh=abc=; b=def=\r\n"
    "Subject: hello\r\n";

TEST(HeaderAuth, RecordedVerdictsGiveOneFindingEachInDisplayOrder) {
  struct Case {
    const char* name;
    std::vector<HeaderPair> pairs;
    std::vector<FindingRow> expected;
  };
  const std::vector<Case> cases = {
      {"folded pass block",
       {{"$AdditionalHeaders", kPassingBlock}},
       {{"DKIM recorded as PASS", Severity::Info},
        {"DKIM signature present", Severity::Info},
        {"DMARC recorded as PASS", Severity::Info},
        {"SPF recorded as PASS", Severity::Info}}},
      {"dmarc fail is critical, spf fail a warning",
       {{"Authentication-Results", "mx.example.net; spf=fail smtp.mailfrom=x@y.test; dmarc=fail header.from=y.test"}},
       {{"DMARC recorded as FAIL", Severity::Critical}, {"SPF recorded as FAIL", Severity::Warning}}},
      {"neutral and none are info, temperror unexamined",
       {{"Authentication-Results", "dkim=neutral; dkim=none; spf=temperror"}},
       {{"SPF recorded as TEMPERROR", Severity::Unexamined},
        {"DKIM recorded as NEUTRAL", Severity::Info},
        {"DKIM recorded as NONE", Severity::Info}}},
      {"empty result", {{"Authentication-Results", "spf="}}, {{"SPF recorded as ", Severity::Info}}},
      {"ARC instance tag is passed over",
       {{"ARC-Authentication-Results", "i=1; mx.example.net; dkim=pass"}},
       {{"DKIM recorded as PASS", Severity::Info}}},
      {"Received-SPF",
       {{"Received-SPF", "SoftFail (domain of transitioning x@y.test)"}},
       {{"SPF recorded as SOFTFAIL", Severity::Warning}}},
      {"ARC-Seal alone",
       {{"ARC-Seal", "i=1; a=rsa-sha256; cv=none; d=example.org"}},
       {{"Headers present but no authentication record", Severity::Unexamined}}},
      {"no headers at all",
       {{"Subject", "hi"}, {"Form", "Memo"}},
       {{"No internet headers on this note", Severity::Unexamined}}},
      {"signature without a lower-case d tag adds no domain",
       {{"DKIM-Signature", "v=1; D=example.org; s=x"}, {"Received", "from a"}},
       {{"Headers present but no authentication record", Severity::Unexamined}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findings_of(c.pairs), c.expected) << c.name;
  }
}

TEST(HeaderAuth, SummaryCountsHopsSignaturesAndDomains) {
  const notes::AuthHeaderSummary summary = notes::summarize_auth_headers(notes::collect_auth_headers({
      {"$AdditionalHeaders", kPassingBlock},
      {"Received", "from a by b\nfrom c by d\r\nfrom e by f\n"},  // a multi-valued item: one hop per line
      {"ARC-Message-Signature", "i=1; a=rsa-sha256; d=example.org; s=arc"},
  }));
  EXPECT_TRUE(summary.any_present);
  EXPECT_EQ(summary.received_hops, 4u);
  EXPECT_EQ(summary.signature_headers, 2u);
  EXPECT_EQ(summary.auth_results_headers, 1u);
  EXPECT_EQ(summary.signing_domains, (std::vector<std::string>{"example.org", "example.org"}));
  ASSERT_EQ(summary.results.size(), 3u);
  EXPECT_EQ(summary.results[0].method, "spf");
  EXPECT_EQ(summary.results[0].result, "pass");
  EXPECT_EQ(summary.results[0].properties, "smtp.mailfrom=alice@example.org");
  EXPECT_EQ(summary.results[2].properties, "(p=REJECT) header.from=example.org");

  const std::vector<shared::Finding> findings = notes::make_auth_findings(summary);
  ASSERT_EQ(findings.size(), 4u);
  EXPECT_EQ(findings[1].title, "DKIM signature present");
  EXPECT_EQ(findings[1].detail, "Signed for: example.org, example.org. The signature itself is NOT verified here.");
}

TEST(HeaderAuth, CollectKeepsOnlyAuthenticationHeaders) {
  EXPECT_EQ(notes::collect_auth_headers({
                {"$additionalheaders", "X-Mailer: a\nAuthentication-Results:\nno colon here\n"},
                {"DKIM-Signature", "  d=a.test  \n\n   \n"},
                {"Subject", "Received: fake"},
            }),
            "authentication-results: \ndkim-signature: d=a.test\n");
}

TEST(HeaderAuth, UnfoldJoinsContinuationLines) {
  EXPECT_EQ(notes::unfold_header_lines(" first \r\nA: b\r\n\tc  \r\n \r\nD: e\n"),
            (std::vector<std::string>{" first", "A: b c ", "D: e"}));
  EXPECT_EQ(notes::unfold_header_lines(""), std::vector<std::string>{});
  EXPECT_EQ(notes::split_header_field(" Received-SPF :  pass  "), std::make_pair(std::string("received-spf"), std::string("pass")));
  EXPECT_FALSE(notes::split_header_field("no colon"));
}

}  // namespace
