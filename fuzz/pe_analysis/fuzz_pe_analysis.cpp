// Arbitrary bytes through the PE header analysis (when they carry the signature it requires).

#include <cstdint>
#include <span>

#include "../attachment_findings_check.hpp"
#include "attachments/pe_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (attachments::has_pe_signature(bytes)) check_findings(attachments::analyze_pe_image(bytes));
  return 0;
}
