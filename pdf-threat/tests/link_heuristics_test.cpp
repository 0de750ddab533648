// Link checks and their grading, over a table of addresses.

#include <gtest/gtest.h>

#include "pdf_threat/link_heuristics.hpp"

namespace {

using pdf_threat::assess_url;
using pdf_threat::grade_link_reasons;

struct LinkCase {
  std::string link;
  std::vector<std::string> reasons;
  int grade;
};

const std::string non_https = "non-HTTPS";
const std::string userinfo = "userinfo (foo@host) in URL - visual obfuscation trick";
const std::string ip_host = "IP-address host (no domain)";

TEST(LinkHeuristics, Table) {
  const std::vector<LinkCase> cases = {
      {"", {}, 0},
      {" \t\u3000 ", {}, 0},
      {"https://www.example.com/", {}, 0},
      {"HTTP://WWW.EXAMPLE.COM/", {non_https}, 0},
      {"  http://example.com  ", {non_https}, 0},
      {"javascript:alert(1)", {"javascript: scheme"}, 2},
      {"DATA:text/html;base64,AAAA", {"data: scheme - inline payload"}, 2},
      {"file:///etc/passwd", {"file: scheme - local-file access"}, 2},
      {"ftp://files.example.com/a", {"ftp: scheme"}, 1},
      {"ftps://files.example.com/a", {"ftp: scheme"}, 1},
      {"ftp:", {"ftp: scheme"}, 1},
      {"ftp", {}, 0},
      {"https://user@example.com/", {userinfo}, 1},
      {"https://bank.example@evil.example/", {userinfo}, 1},
      {"mailto:someone@example.com", {userinfo}, 1},
      {"http://192.0.2.10:8080/x", {non_https, ip_host}, 1},
      {"https://[2001:db8::1]:8443/", {ip_host}, 1},
      // Without a port the bracketed host is kept whole up to its closing bracket.
      {"https://[2001:db8::1]/", {ip_host}, 1},
      {"https://[::1]", {ip_host}, 1},
      {"https://999.1.1.1/", {}, 0},
      {"https://bit.ly/abc", {"URL shortener (bit.ly) - target hidden"}, 1},
      {"https://T.CO/abc", {"URL shortener (t.co) - target hidden"}, 1},
      {"https://notbit.ly/abc", {}, 0},
      {"https://sub.bit.ly/abc", {}, 0},
      {"https://p\u0430ypal-help.example/", {"mixed-script host (homograph risk)"}, 1},
      {"https://example123.com/", {}, 0},
      {"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/", {}, 0},
      {"https://xn--80ak6aa92e.com/", {"punycode IDN - verify visually"}, 1},
      {"https://lawsuits.example.org/", {"possible Amazon / AWS impersonation (host not canonical)"}, 1},
      {"https://login.microsoftonline.com/", {}, 0},
      {"https://docs.google.com/x", {}, 0},
      {"https://applepaypal.example/", {"possible Apple impersonation (host not canonical)"}, 1},
      {"https://microsoft-support.example/login",
       {"possible Microsoft / Office 365 impersonation (host not canonical)",
        "path looks like a credential portal (matched 'login')"},
       2},
      {"https://microsoft-support.example/", {"possible Microsoft / Office 365 impersonation (host not canonical)"}, 1},
      {"https://example.com/verify/verification", {"path looks like a credential portal (matched 'verify')"}, 1},
      {"https://example.com/verification", {"path looks like a credential portal (matched 'verification')"}, 1},
      {"https://example.com/home?next=login", {}, 0},
      {"https://example.com/home#login", {}, 0},
      {"https://example.com/LOGIN", {"path looks like a credential portal (matched 'login')"}, 1},
      {"example.com/login", {"path looks like a credential portal (matched 'login')"}, 1},
      {"https://free-prizes.tk/", {"low-reputation TLD (.tk)"}, 1},
      {"https://example.zip./", {}, 0},
      {"https://zip/", {"low-reputation TLD (.zip)"}, 1},
      {"https://:8080/login", {"path looks like a credential portal (matched 'login')"}, 1},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto reasons = assess_url(c.link);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(grade_link_reasons(reasons), c.grade);
  }
}

TEST(LinkHeuristics, Grading) {
  struct GradeCase {
    std::vector<std::string> reasons;
    int grade;
  };
  const std::vector<GradeCase> cases = {
      {{}, 0},
      {{"non-HTTPS"}, 0},
      {{"auto-fires when PDF is opened (no user click)"}, 1},
      {{"possible Google impersonation (host not canonical)"}, 1},
      {{"path looks like a credential portal (matched 'mfa')"}, 1},
      {{"possible Google impersonation (host not canonical)", "x", "path looks like a credential portal (matched 'x')"},
       2},
      {{"non-HTTPS", "file: scheme - local-file access"}, 2},
      {{"punycode IDN - verify visually"}, 1},
  };
  for (const GradeCase& c : cases) EXPECT_EQ(grade_link_reasons(c.reasons), c.grade);
}

}  // namespace
