#include "scan_budget.hpp"

#include <utility>

namespace pdf_threat {

bool ScanBudget::step() {
  if (exhausted()) return false;
  if (++steps_ > max_steps) {
    stop("the document is walked along more than " + std::to_string(max_steps) +
         " objects and paths; the scan stopped there and the rest was NOT examined");
  }
  return !exhausted();
}

bool ScanBudget::record(const PdfFinding& finding) {
  if (exhausted()) return false;
  finding_bytes_ += sizeof(PdfFinding) + finding.kind.size() + finding.location.size() + finding.target.size();
  for (const std::string& reason : finding.reasons) finding_bytes_ += sizeof(std::string) + reason.size();
  if (finding_bytes_ > max_finding_bytes) {
    stop("the findings pass " + std::to_string(max_finding_bytes >> 20) +
         " MiB (objects reached along many paths); the scan stopped there and the rest was NOT examined");
  }
  return !exhausted();
}

void ScanBudget::stop(std::string reason) {
  if (!exhausted()) reason_ = std::move(reason);
}

}  // namespace pdf_threat
