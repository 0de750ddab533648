/*
 * Derives the report's figures from a snapshot of the session. build_report_model drives the
 * helpers: it counts notes by class, hashes the evidence, and uses that hash to pick the artifacts
 * and custody segments that belong to it. Hashing the evidence therefore has to come before both
 * lookups. Figures the snapshot already holds are copied over unchanged at the end.
 */
#include "exports/report_model.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "correspondence/timeline.hpp"
#include "notes/note_list.hpp"
#include "custody/chain_log.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace exports {
namespace {

constexpr std::uint16_t kDocumentBit = 0x0001;
// The bit left out is 0x0040. Notes with that bit alone, or with bits outside both constants, end
// up in other_classes.
constexpr std::uint16_t kDesignMask = 0x1FBC;  // every class bit from 0x0004 to 0x1000 but ACL

// Finds the earliest and latest modification in one pass, comparing seconds and formatting only
// the two results. Notes whose stamp does not decode are skipped; if none decodes there is no
// range. A single usable note gives the same date twice.
std::optional<std::pair<std::string, std::string>> modification_range(std::span<const nsf::NoteHeader> notes) {
  std::optional<std::int64_t> first, last;
  for (const nsf::NoteHeader& note : notes) {
    const std::optional<correspondence::TimelineStamp> stamp = correspondence::decode_timeline_timedate(note.modified);
    if (!stamp) continue;
    if (!first || stamp->unix_seconds < *first) first = stamp->unix_seconds;
    if (!last || stamp->unix_seconds > *last) last = stamp->unix_seconds;
  }
  if (!first) return std::nullopt;
  return std::pair{shared::format_utc_date(*first), shared::format_utc_date(*last)};
}

// Groups by the whole class value, not by single bits, so a note with several bits set is counted
// under its combined value. Five notes of class 0x0001 and two each of 0x0008 and 0x0004 are
// listed as 0x0001, 0x0004, 0x0008.
std::vector<ClassCount> count_classes(std::span<const nsf::NoteHeader> notes) {
  std::map<std::uint16_t, std::uint64_t> counts;
  for (const nsf::NoteHeader& note : notes) ++counts[note.note_class];
  std::vector<ClassCount> list;
  for (const auto& [note_class, count] : counts) list.push_back({note_class, count});
  // The map gives class order; a stable sort by count keeps it among equal counts.
  std::stable_sort(list.begin(), list.end(), [](const ClassCount& a, const ClassCount& b) { return a.count > b.count; });
  return list;
}

std::string artifact_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path that ends in a separator has no final component. Names that are not valid UTF-8 get the
  // same text, so the row's name is valid UTF-8 in either case.
  if (name.empty() || !shared::is_valid_utf8(name)) return "(unnamed)";
  return name;
}

// The files written from the evidence the report describes; those of other evidence opened in the
// same run are theirs, not this report's.
std::vector<ArtifactRow> hash_artifacts(std::span<const custody::SessionArtifact> artifacts,
                                        std::string_view source_sha256) {
  std::vector<ArtifactRow> rows;
  for (const custody::SessionArtifact& artifact : artifacts) {
    if (!custody::made_from_evidence(artifact, source_sha256)) continue;
    // The row starts as missing, with no hash and size 0, and only a successful hash fills it in.
    // A file that was deleted or cannot be read thus keeps its place in the report.
    ArtifactRow row{artifact_name(artifact.path), shared::path_to_utf8(artifact.path), "",
                    std::string(custody::artifact_kind_name(artifact.kind)), 0, true};
    if (const base::Result<custody::FileHash> hash = custody::hash_file(artifact.path); hash.ok()) {
      row.sha256 = shared::format_sha256_hex(hash->digest);
      row.bytes = hash->size;
      row.missing = false;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The attachment figures over every row, and the first observations in inventory order.
void summarize_attachments(const std::vector<attachments::StoredAttachment>& rows, ReportModel& model) {
  std::vector<AttachmentObservation> observations;
  for (const attachments::StoredAttachment& row : rows) {
    ++model.attachments_found;
    model.total_content_bytes += row.size;
    const std::optional<std::string> extension = attachments::extract_lowercase_extension(row.name);
    // Needs both a recognised content type and an extension; a row lacking either is not counted
    // as contradicting.
    const bool contradicts =
        row.sniffed && extension && !attachments::matches_declared_extension(*row.sniffed, *extension);
    if (contradicts) ++model.contradicting_attachments;
    const bool name_only = row.size == 0;
    if (name_only) ++model.name_only_attachments;
    if (!name_only && !contradicts) continue;
    // The counters above have already run, so the totals stay complete once the list is full.
    if (model.observations_capped) continue;
    // The flag is set by the first observation that finds no room: exactly 200 leave it false, the
    // 201st sets it.
    if (observations.size() == kMaxObservations) {
      model.observations_capped = true;
      continue;
    }
    const std::string label = name_only ? "content could not be extracted" : "content contradicts the extension";
    std::string text = contradicts ? fmt::format("{}: .{} but content is {}", label, *extension, *row.sniffed) : label;
    observations.push_back({row.rrv, row.name, std::move(text)});
  }
  // Assigned even when the list is empty, so the model can tell an inventory without observations
  // from one that was not run, where the optional stays unset.
  model.observations = std::move(observations);
}

}  // namespace

// An unknown word falls through to 3, the same value the model starts with, so a new status word
// reads as not established until it is added here.
std::uint8_t signature_status_number(std::string_view status_word) {
  if (status_word == custody::kSignatureSigned) return 0;
  if (status_word == custody::kSignatureBroken) return 1;
  if (status_word == custody::kSignatureUnsigned) return 2;
  return 3;
}

std::string template_row_value(const nsf::FileHeader& header) {
  // Only the presence of a name decides, not what it says.
  if (!header.master_template) return "no";
  return fmt::format("yes: \"{}\" (.ntf semantics)", *header.master_template);
}

// 1536 gives "1.5 KB"; 5242880 is divided to 5120 and then to 5, giving "5.0 MB".
std::string format_size_units(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second condition stops at the last unit, so 2048 TB is written as "2048.0 TB" instead of
  // indexing past the array.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

ReportModel build_report_model(const ReportInputs& inputs) {
  ReportModel model;
  for (const nsf::NoteHeader& note : inputs.notes) {
    // The two tests are independent: a note with bits from both constants adds to both counters.
    if ((note.note_class & kDocumentBit) != 0) ++model.documents;
    if ((note.note_class & kDesignMask) != 0) ++model.design_notes;
  }
  // Counting stubs needs the ods value from the file header; without a header the figure stays 0.
  if (inputs.file_header) {
    model.document_deletion_stubs = notes::count_document_deletion_stubs(inputs.notes, inputs.file_header->ods);
  }
  const std::uint64_t classified = model.documents + model.design_notes;
  // With 10 notes, 6 documents and 3 design notes, 1 is left. Because a note can count twice, the
  // sum may exceed the number of notes, and the unsigned subtraction would then wrap to a huge
  // figure; it is floored at 0.
  model.other_classes = inputs.notes.size() > classified ? inputs.notes.size() - classified : 0;

  // The file wins when both sources are given; the bytes are hashed only when there is no file.
  model.source_sha256 = shared::format_sha256_hex(inputs.evidence_file != nullptr ? shared::sha256(*inputs.evidence_file)
                                                                                   : shared::sha256(inputs.evidence_bytes));
  model.modification_range = modification_range(inputs.notes);
  model.class_counts = count_classes(inputs.notes);
  model.artifacts = hash_artifacts(inputs.artifacts, model.source_sha256);
  // Without an inventory the attachment figures keep their zeros and observations stays unset.
  if (inputs.attachments != nullptr) summarize_attachments(*inputs.attachments, model);

  model.custody_segments = custody::summarize_custody_segments(custody::list_custody_segments(model.source_sha256));
  model.custody_directory = shared::path_to_utf8(custody::custody_log_folder());

  // Path, hash, version and signature below are all taken from this one identity, so they describe
  // the same build.
  const custody::ToolIdentity& identity =
      inputs.tool_identity != nullptr ? *inputs.tool_identity : custody::tool_identity();
  model.executable_path = identity.executable_path;
  model.executable_sha256 = identity.executable_sha256;
  model.tool_version = identity.version;
  model.signature_status = signature_status_number(identity.code_signature_status);

  // Copies the register, so the model does not rely on the caller's object living on; a null
  // pointer leaves the optional unset.
  if (inputs.case_register != nullptr) model.case_register = *inputs.case_register;
  model.carve = inputs.carve;
  model.field_coverage = inputs.field_coverage;
  model.non_note_summary = inputs.non_note_summary;
  model.field_not_read = inputs.field_not_read;
  model.notes_resolved = inputs.notes_resolved;
  model.withheld_total = inputs.withheld_total;
  model.rrv_bucket_slot_entries = inputs.rrv_bucket_slot_entries;
  model.rrv_file_position_entries = inputs.rrv_file_position_entries;
  model.stale_entries = inputs.stale_entries;
  model.non_note_allocations = inputs.non_note_allocations;
  model.unreadable_note_records = inputs.unreadable_note_records;
  return model;
}

}  // namespace exports
