#pragma once
// What a static analysis saw: a short title, a sentence of detail and one of four severities.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shared {

enum class Severity : std::uint8_t { Info = 0, Unexamined = 1, Warning = 2, Critical = 3 };

struct Finding {
  std::string title;
  std::string detail;
  Severity severity = Severity::Info;

  // Takes both texts by value: a caller may copy them or hand over an already formatted detail.
  Finding(std::string title_text, std::string detail_text, Severity level)
      : title(std::move(title_text)), detail(std::move(detail_text)), severity(level) {}
};

// "INFO", "UNEXAMINED", "WARNING" or "CRITICAL"; a value above 3 is shown as INFO.
std::string_view severity_word(Severity severity);

// Display order: severity descending, then title ascending by bytes; equal entries keep their order.
void sort_findings(std::vector<Finding>& findings);

// One display line: "[{severity}] {title} - {detail}".
std::string finding_line(const Finding& finding);

}  // namespace shared
