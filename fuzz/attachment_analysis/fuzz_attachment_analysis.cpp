// Arbitrary bytes through the whole attachment analysis; the input's length picks the name, so that
// the steps chosen by name (HTML, PDF, disk image, launchable extension) are reached too while the
// bytes stay as the seeds hold them.

#include <cstdint>
#include <span>

#include "../attachment_findings_check.hpp"
#include "attachments/attachment_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* kNames[] = {"", "a.bin", "disk.iso", "page.html", "doc.pdf", "a.zip", "setup.exe",
                                           "report.doc"};
  check_findings(attachments::analyze_attachment(kNames[size % 8], std::span<const std::uint8_t>(data, size)));
  return 0;
}
