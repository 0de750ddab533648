/*
 * Reports what a zip archive's directory reveals without extracting any member. One pass over the
 * entries, up to a cap, gathers counts and name lists, and the findings are then added in a fixed
 * order that does not depend on member order. Name checks work on a lower-case copy, while the
 * findings quote the name as stored. An archive that cannot be opened yields that single finding
 * and nothing else.
 */
#include "attachments/zip_analysis.hpp"

#include <fmt/format.h>

#include <string>

#include "attachments/attachments.hpp"
#include "shared/zip/reader.hpp"
#include "shared/zip/source.hpp"
#include "shared/text.hpp"

namespace attachments {

namespace {

using shared::Finding;
using shared::Severity;

// Member names in entry order: the first few are kept, the rest only counted.
struct NameList {
  std::vector<std::string> names;
  std::size_t count = 0;

  // The count rises for every name, even when the name is not kept, which is what lets text()
  // state the remainder: ten names with a cap of eight give eight names and "(and 2 more NOT
  // listed)".
  void add(const std::string& name) {
    if (++count <= kZipNamedMembers) names.push_back(name);
  }
  std::string text() const {
    std::string joined = fmt::format("{}", fmt::join(names, ", "));
    if (count > names.size()) joined += fmt::format(" (and {} more NOT listed)", count - names.size());
    return joined;
  }
};

// Compares the whole lower-case path, so only these four places count; "customxml/vbaproject.bin"
// does not.
bool is_macro_part(std::string_view lower_name) {
  return lower_name == "vbaproject.bin" || lower_name == "xl/vbaproject.bin" || lower_name == "ppt/vbaproject.bin" ||
         lower_name == "word/vbaproject.bin";
}

}  // namespace

// Expects a lower-case name: "C:x" would slip past the drive-letter range at the end.
bool escapes_extraction_root(std::string_view lower_name) {
  // This is a substring test, not a comparison of path components, so "a..b" is reported as well
  // as "../b".
  if (lower_name.find("..") != std::string_view::npos) return true;
  // One leading separator is enough, which also covers network paths such as "//server/share".
  if (lower_name.starts_with('/') || lower_name.starts_with('\\')) return true;
  if (lower_name.find(":\\") != std::string_view::npos) return true;
  // "c:x", "c:/x", "c:\x": a drive letter makes the name absolute or drive-relative either way.
  return lower_name.size() >= 2 && lower_name[0] >= 'a' && lower_name[0] <= 'z' && lower_name[1] == ':';
}

std::vector<Finding> analyze_zip_archive(std::span<const std::uint8_t> bytes) {
  std::vector<Finding> findings;
  auto archive = shared::zip::Archive::open(shared::zip::memory_source(std::as_bytes(bytes)));
  if (!archive) {
    findings.emplace_back("Archive could not be opened", archive.error() + " - the contents were NOT examined.",
                          Severity::Unexamined);
    return findings;
  }
  const auto& entries = archive->entries();
  // Exceeding the cap is reported but does not stop the analysis; the first kZipEntryCap entries
  // are still examined.
  if (entries.size() > kZipEntryCap) {
    findings.emplace_back("Archive entry cap reached",
                          fmt::format("{} entries present; only the first {} were enumerated.", entries.size(),
                                      kZipEntryCap),
                          Severity::Unexamined);
  }
  std::size_t unreadable = 0;
  std::size_t encrypted = 0;
  bool macros = false;
  NameList nested;
  NameList executables;
  NameList escaping;
  const std::size_t walked = std::min(entries.size(), kZipEntryCap);
  for (std::size_t i = 0; i < walked; ++i) {
    // The index is shared by the header check and the entry list. A member that fails here is only
    // counted, and its name enters none of the checks below.
    if (!archive->check_local_header(i)) {
      ++unreadable;
      continue;
    }
    const shared::zip::Entry& entry = entries[i];
    // Extensions and macro paths are matched without regard to letter case, so setup.EXE is found
    // but listed as written.
    const std::string lower = shared::ascii_lower(entry.name);
    if (entry.encrypted()) ++encrypted;
    if (is_macro_part(lower)) macros = true;
    // The checks are independent, so one member can appear in several lists: an .msi file is both
    // launchable and a container.
    if (escapes_extraction_root(lower)) escaping.add(entry.name);
    if (ends_with_any(lower, kLaunchableExtensions)) executables.add(entry.name);
    if (ends_with_any(lower, kContainerExtensions)) nested.add(entry.name);
  }

  if (unreadable > 0) {
    findings.emplace_back("Archive members could not be read",
                          fmt::format("{} members have no readable local header; they were NOT examined.", unreadable),
                          Severity::Unexamined);
  }
  if (nested.count > 0) {
    findings.emplace_back("Archive contains further archives",
                          fmt::format("Nested containers are present and were NOT opened: {}. This build enumerates "
                                      "one level. Nothing here says what is inside them.",
                                      nested.text()),
                          Severity::Unexamined);
  }
  // Several macro parts still give one finding, since only their presence is recorded.
  if (macros) {
    findings.emplace_back("VBA macro project", "The document carries a vbaProject.bin part, so it is macro-enabled.",
                          Severity::Critical);
  }
  if (encrypted > 0) {
    findings.emplace_back("Encrypted archive members",
                          fmt::format("{} members are encrypted; their contents were NOT examined and nothing here "
                                      "says they are safe.",
                                      encrypted),
                          Severity::Unexamined);
  }
  if (executables.count > 0) {
    findings.emplace_back("Executable members inside the archive", executables.text(), Severity::Warning);
  }
  if (escaping.count > 0) {
    findings.emplace_back("Archive member escapes its root",
                          fmt::format("Member paths contain traversal or absolute components: {}. Nothing was "
                                      "extracted here.",
                                      escaping.text()),
                          Severity::Critical);
  }
  return findings;
}

}  // namespace attachments
