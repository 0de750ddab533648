#pragma once
// The examination report's two records: the snapshot of the session the report panel takes when a
// report is saved (ReportInputs), and the figures both report writers derive from it (ReportModel).
// Building the model re-hashes the evidence and every file the session wrote, so each report states
// the hashes of the moment it was written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "attachments/attachments.hpp"
#include "custody/container.hpp"
#include "custody/custody_seal.hpp"
#include "custody/tool_identity.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "search/case_sources.hpp"

namespace platform {
class FileBytes;
}

namespace exports {

// The report form's four texts, as typed.
struct ReportForm {
  std::string examiner;
  std::string case_reference;
  std::string evidence_reference;
  std::string notes;
};

// Declared items whose values were not reached. computed false: the figures were not computed.
struct FieldCoverage {
  bool computed = false;
  std::uint64_t notes_with_unread_fields = 0;
  std::uint64_t unread_fields = 0;
  std::uint64_t missing_items = 0;  // declared minus recovered, over the notes short of items
  std::uint64_t notes_with_missing_items = 0;
  // Items absent by design: the missing items that are not unread, floored at 0.
  std::uint64_t absent_by_design() const { return missing_items > unread_fields ? missing_items - unread_fields : 0; }
};

// The records the RRV table points at that are not notes.
struct NonNoteSummary {
  bool present = false;
  std::uint64_t records = 0;
  std::uint64_t usable_bytes = 0;           // stated lengths of the plausible records
  std::uint64_t without_usable_length = 0;  // records whose stated length is not plausible
};

// The last carving run of the session.
struct CarveSummary {
  std::uint64_t bytes_scanned = 0;
  std::uint64_t candidates = 0;
  std::uint64_t resume_offset = 0;
  std::uint32_t sittings = 1;
  bool incomplete = false;
  std::uint8_t stop_reason = 0;  // 0 cancelled, 1 hit the result cap
};

// An item name and the number of notes that declare it without its value being reached.
struct FieldNotRead {
  std::string item_name;
  std::uint64_t notes = 0;
};

struct ReportInputs {
  FieldCoverage field_coverage;
  NonNoteSummary non_note_summary;
  std::string tool_version;
  std::string generated_utc;  // RFC 3339, "+00:00"
  const ReportForm* form = nullptr;
  std::string evidence_path_text;
  std::span<const std::uint8_t> evidence_bytes;
  // The evidence as a file: when given, the model hashes it by reading it in pieces rather than
  // touching every page of the mapping.
  const platform::FileBytes* evidence_file = nullptr;
  std::span<const nsf::NoteHeader> notes;
  std::span<const custody::SessionArtifact> artifacts;  // the run's list; only this evidence's are reported
  std::vector<FieldNotRead> field_not_read;
  std::optional<nsf::FileHeader> file_header;
  std::uint64_t notes_resolved = 0, withheld_total = 0, rrv_bucket_slot_entries = 0, rrv_file_position_entries = 0;
  std::uint64_t stale_entries = 0, non_note_allocations = 0, unreadable_note_records = 0;
  const std::vector<attachments::StoredAttachment>* attachments = nullptr;  // none: the inventory was not run
  const search::Register* case_register = nullptr;
  std::optional<CarveSummary> carve;
  // The build that writes the report; none: this run's own identity.
  const custody::ToolIdentity* tool_identity = nullptr;
};

struct ClassCount {
  std::uint16_t note_class = 0;
  std::uint64_t count = 0;
  bool operator==(const ClassCount&) const = default;
};

struct ArtifactRow {
  std::string name;       // final path component, "(unnamed)" without one
  std::string path_text;
  std::string sha256;     // empty when missing
  std::string kind;       // the ArtifactKind text
  std::uint64_t bytes = 0;
  bool missing = false;   // the file could not be read when the report was built
};

struct AttachmentObservation {
  std::uint32_t rrv = 0;
  std::string file;
  std::string observation;
  bool operator==(const AttachmentObservation&) const = default;
};

// At most this many attachment observations are listed.
inline constexpr std::size_t kMaxObservations = 200;

struct ReportModel {
  FieldCoverage field_coverage;
  NonNoteSummary non_note_summary;
  std::string source_sha256;
  std::vector<ClassCount> class_counts;
  std::vector<ArtifactRow> artifacts;
  std::vector<custody::CustodySegmentSummary> custody_segments;
  std::string custody_directory;
  std::vector<FieldNotRead> field_not_read;
  std::optional<std::pair<std::string, std::string>> modification_range;
  std::optional<std::vector<AttachmentObservation>> observations;
  std::uint64_t attachments_found = 0, total_content_bytes = 0, name_only_attachments = 0, contradicting_attachments = 0;
  bool observations_capped = false;
  std::optional<std::string> executable_path, executable_sha256;
  std::string tool_version;
  std::uint8_t signature_status = 3;  // 0 valid, 1 present and broken, 2 unsigned, 3 not established
  std::optional<search::Register> case_register;
  std::optional<CarveSummary> carve;
  std::uint64_t notes_resolved = 0, withheld_total = 0, rrv_bucket_slot_entries = 0, rrv_file_position_entries = 0;
  std::uint64_t stale_entries = 0, non_note_allocations = 0, unreadable_note_records = 0;
  std::uint64_t documents = 0, design_notes = 0, other_classes = 0;
  std::uint64_t document_deletion_stubs = 0;  // documents that are deletion stubs (counted with a file header)
};

// Never fails: a file that cannot be read becomes a missing artifact row.
ReportModel build_report_model(const ReportInputs& inputs);

// "{} B" below 1024, else one decimal with KB, MB, GB or TB (steps of 1024, TB at most).
std::string format_size_units(std::uint64_t bytes);

// The status number of the integrity check's word: 0 valid, 1 broken, 2 unsigned, 3 not established.
std::uint8_t signature_status_number(std::string_view status_word);

// The Template row's value: for a file whose database information names the master template it is,
// "yes" with that name, else "no".
std::string template_row_value(const nsf::FileHeader& header);

}  // namespace exports
