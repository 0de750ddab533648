#include "attachments/ole_analysis.hpp"

#include <fmt/format.h>

#include <string>

#include "attachments/attachments.hpp"
#include "attachments/compound_file_reader.hpp"
#include "shared/text.hpp"

namespace attachments {

using shared::Finding;
using shared::Severity;

std::vector<Finding> analyze_ole_document(std::span<const std::uint8_t> bytes) {
  std::vector<Finding> findings;
  auto reader = cfb::CompoundFileReader::open(bytes);
  if (!reader) {
    findings.emplace_back("OLE compound file could not be opened",
                          reader.error() + " - the contents were NOT examined.", Severity::Unexamined);
    return findings;
  }
  if (reader->entry_count() > kOleEntryCap) {
    findings.emplace_back("Compound file entry cap reached",
                          fmt::format("Only the first {} entries were enumerated; the rest were NOT.", kOleEntryCap),
                          Severity::Unexamined);
  }
  // Each test asks whether any path contains a pattern, so each path is tested as it is made and
  // only the answers are kept.
  bool macros = false;
  bool embedded = false;
  bool encrypted = false;
  const std::size_t walked = std::min(reader->entry_count(), kOleEntryCap);
  for (std::size_t i = 0; i < walked; ++i) {
    const std::string path = shared::ascii_lower(reader->path(i));
    auto has = [&](std::string_view pattern) { return path.find(pattern) != std::string::npos; };
    macros = macros || has("macros") || has("vba");
    embedded = embedded || has("objectpool") || has("ole10native");
    encrypted = encrypted || has("encryptedpackage");
  }
  if (macros) {
    findings.emplace_back("VBA macro project",
                          "The document carries a VBA macro project storage. Macro code was not decompiled here; its "
                          "presence is the finding.",
                          Severity::Critical);
  }
  if (embedded) {
    findings.emplace_back("Embedded OLE object", "The document embeds an OLE object, which can carry a second file.",
                          Severity::Warning);
  }
  if (encrypted) {
    findings.emplace_back("Encrypted document", "The payload is an encrypted package; its contents were NOT examined.",
                          Severity::Unexamined);
  }
  return findings;
}

}  // namespace attachments
