#pragma once
// Bounds on the work and memory of one scan. Shared objects can be reached along many paths (the
// same action from every annotation, the same script under every tree name); findings along each
// path are kept, so the walk counts its steps and the size of its findings and stops with a reason
// once either passes its bound.

#include <cstddef>
#include <string>

#include "pdf_threat/lib.hpp"

namespace pdf_threat {

class ScanBudget {
 public:
  // Takes one step of the walk; false once the budget is spent.
  bool step();
  // Counts a finding's text; false once the budget is spent.
  bool record(const PdfFinding& finding);
  // Stops the walk for a reason of the caller's.
  void stop(std::string reason);

  bool exhausted() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }

  static constexpr std::size_t max_steps = 2'000'000;
  static constexpr std::size_t max_finding_bytes = std::size_t{256} << 20;

 private:
  std::size_t steps_ = 0;
  std::size_t finding_bytes_ = 0;
  std::string reason_;
};

}  // namespace pdf_threat
