#include <gtest/gtest.h>

#include "shared/findings.hpp"

namespace {

using shared::Finding;
using shared::Severity;

std::vector<std::string> order(std::vector<Finding> f) {
  shared::sort_findings(f);
  std::vector<std::string> out;
  for (const auto& x : f) out.push_back(x.title + "/" + x.detail);
  return out;
}

TEST(Findings, SeverityFirstThenTitleBytesThenProductionOrder) {
  EXPECT_EQ(order({{"A warning", "", Severity::Warning}, {"Z critical", "", Severity::Critical}}),
            (std::vector<std::string>{"Z critical/", "A warning/"}));
  EXPECT_EQ(order({{"DMARC", "", Severity::Warning}, {"DKIM", "", Severity::Warning}}),
            (std::vector<std::string>{"DKIM/", "DMARC/"}));
  EXPECT_EQ(order({{"Archive entry cap reached", "", Severity::Info},
                   {"Archive contains further archives", "", Severity::Info}}),
            (std::vector<std::string>{"Archive contains further archives/", "Archive entry cap reached/"}));
  EXPECT_EQ(order({{"Script or data URL", "javascript:", Severity::Critical},
                   {"Script or data URL", "vbscript:", Severity::Critical},
                   {"Script", "", Severity::Critical}}),
            (std::vector<std::string>{"Script/", "Script or data URL/javascript:", "Script or data URL/vbscript:"}));
  EXPECT_EQ(order({{"apple", "", Severity::Info}, {"Zebra", "", Severity::Info}, {"\xC3\xA9", "", Severity::Info}}),
            (std::vector<std::string>{"Zebra/", "apple/", "\xC3\xA9/"}));
  EXPECT_EQ(order({{"x", "", Severity::Info}, {"y", "", Severity::Unexamined}}),
            (std::vector<std::string>{"y/", "x/"}));
}

TEST(Findings, WordsAndLine) {
  EXPECT_EQ(shared::severity_word(static_cast<Severity>(7)), "INFO");
  EXPECT_EQ(shared::finding_line({"Executable image", "It runs.", Severity::Critical}),
            "[CRITICAL] Executable image - It runs.");
}

}  // namespace
