// Arbitrary bytes through the compound-file reader and the OLE analysis: every listed entry has a
// path that starts at the root.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "../attachment_findings_check.hpp"
#include "attachments/compound_file_reader.hpp"
#include "attachments/ole_analysis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto reader = attachments::cfb::CompoundFileReader::open(bytes)) {
    for (std::size_t i = 0; i < reader->entry_count() && i < 4096; ++i) {
      const std::string path = reader->path(i);
      if (path.empty() || path[0] != '/' || !base::is_valid_utf8(path)) std::abort();
    }
  }
  check_findings(attachments::analyze_ole_document(bytes));
  return 0;
}
