// Carrying out what the central view handed back: custody entries, artifacts and notices, in the
// one order every frame uses.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/central_view.hpp"
#include "base/ascii.hpp"
#include "custody/custody_action.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"

namespace app {
namespace {

using custody::ArtifactKind;

// The time is taken at the moment of the call, so entries carry the time they were recorded, not
// the time the panel did the work, and they land in the log in the order of the calls below.
void record(App& app, std::string_view code, std::string_view target, std::string_view detail) {
  custody::append_custody_entry(app.custody, shared::format_utc_now(), code, target, detail);
}

// A written export: its code with the path as target and the fixed detail, then its artifact. A
// failed one: the failure twin with an empty target and the message as detail, no artifact.
void record_export(App& app, const std::optional<ExportOutcome>& outcome, std::string_view code,
                   std::string_view failed_code, std::string_view detail, ArtifactKind kind) {
  // An empty slot means the panel asked for nothing this frame, so neither an entry nor an
  // artifact is made.
  if (!outcome) return;
  if (const auto* written = std::get_if<ExportWritten>(&*outcome)) {
    record(app, code, shared::path_to_utf8(written->path), detail);
    record_artifact(app.session_artifacts, written->path, kind, app.evidence_sha256);
  } else {
    record(app, failed_code, "", std::get<ExportFailed>(*outcome).message);
  }
}

// Puts the separator only between names: {"a", "b"} with "; " gives "a; b", one name comes back
// unchanged and an empty list gives an empty string.
std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += separator;
    joined += names[i];
  }
  return joined;
}

// Tells three results apart: a failure, a complete file and a file with some streams missing. The
// last still counts as an export, with the normal code and an artifact, but it raises a warning
// instead of the info notice and names the lost streams in the log.
void record_note_export(App& app, const NoteExportOutcome& outcome) {
  if (const auto* failed = std::get_if<ExportFailed>(&outcome)) {
    record(app, custody::action::EXPORT_NOTE_FAILED, "", failed->message);
    app.warning_notice = "Note export failed: " + failed->message;
    return;
  }
  const auto& written = std::get<NoteExportWritten>(outcome);
  const std::string path = shared::path_to_utf8(written.path);
  // The code is built from the label, so "EML" is logged as EXPORT_EML; changing a label also
  // changes the code in the custody log.
  const std::string code = "EXPORT_" + written.format_label;
  if (written.failed_streams.empty()) {
    record(app, code, path, "single note, " + written.format_label);
    app.info_notice = "Saved " + path;
  } else {
    // Two lost streams a and b in an MSG give the detail "single note, MSG, 2 streams failed: a;
    // b".
    const std::string streams = join(written.failed_streams, "; ");
    record(app, code, path,
           fmt::format("single note, {}, {} streams failed: {}", written.format_label, written.failed_streams.size(),
                       streams));
    app.warning_notice =
        fmt::format("Saved {} but {} streams could not be written: {}", path, written.failed_streams.size(), streams);
  }
  // Reached by complete and partial files alike; a failed export has returned above because it
  // left no file to list.
  record_artifact(app.session_artifacts, written.path, ArtifactKind::NoteExport, app.evidence_sha256);
}

}  // namespace

std::string report_entry_detail(const std::filesystem::path& report) {
  // The extension includes its dot and is lowercased first, so "Case.PDF" is also described as a
  // PDF report.
  if (base::ascii_lower(report.extension().string()) == ".pdf") return "PDF report + SHA-256 sidecar";
  return std::string(custody::action_detail::REPORT);
}

search::EvidenceWork current_evidence_work(const App& app) {
  // The reported flag is not set here; carry_out_central_actions fills it from the action before
  // it writes the register.
  search::EvidenceWork work{app.evidence_sha256};
  // A search counts once it walked every note; a cancelled one examined only part of the evidence.
  work.searched = app.search.last_query.has_value() && app.search.walk_complete;
  work.attachments_scanned = app.attachments.inventory_present;
  work.carved = app.carve.carved_this_file;
  return work;
}

// The order of the blocks is the order of the custody entries when several slots are filled in one
// frame, so moving a block changes the log. Notices are plain assignments: a later block replaces
// an earlier one of the same kind, as a saved note does after a written container. The open_file
// request is not consumed here.
void carry_out_central_actions(App& app, CentralAction action) {
  namespace code = custody::action;
  namespace detail = custody::action_detail;

  if (action.register_to_write) {
    search::EvidenceWork work = current_evidence_work(app);
    work.reported = action.register_marks_reported;
    const std::optional<search::RegisterWriteOutcome> outcome =
        search::write_case_register(app.report_register, *action.register_to_write, app.session_register, work);
    // No outcome means no entry at all. Otherwise the written flag picks the code, and a failed
    // write keeps its target, unlike a failed export, whose target is empty.
    if (outcome) {
      record(app, outcome->written ? code::CASE_REGISTER : code::CASE_REGISTER_FAILED, outcome->target, outcome->detail);
    }
  }

  if (action.report) {
    if (const auto* written = std::get_if<ExportWritten>(&*action.report)) {
      record(app, code::REPORT, shared::path_to_utf8(written->path), report_entry_detail(written->path));
      record_artifact(app.session_artifacts, written->path, ArtifactKind::Report, app.evidence_sha256);
      std::filesystem::path sidecar = written->path;
      // += appends to the file name as it stands, so "case.pdf" becomes "case.pdf.sha256"; the /
      // operator would name a file inside a folder, and replace_extension would lose ".pdf".
      sidecar += ".sha256";
      record_artifact(app.session_artifacts, sidecar, ArtifactKind::AttachmentManifest, app.evidence_sha256);
    } else {
      record(app, code::REPORT_FAILED, "", std::get<ExportFailed>(*action.report).message);
    }
  }

  for (const std::filesystem::path& saved : action.saved_attachments) {
    record(app, code::SAVE_ATTACHMENT, shared::path_to_utf8(saved), "");
    // The kind is decided by the file name alone, which must match exactly; every other saved path
    // is listed as an attachment.
    const bool manifest = saved.filename() == "attachments.sha256.csv";
    record_artifact(app.session_artifacts, saved, manifest ? ArtifactKind::AttachmentManifest : ArtifactKind::Attachment,
                    app.evidence_sha256);
  }

  if (action.timeline_filter) {
    const TimelineFilterApplied& filter = *action.timeline_filter;
    record(app, code::TIMELINE_FILTER, filter.label, fmt::format("{} notes", filter.notes));
    show_filter_notice(app, fmt::format("Note list filtered to {} ({} notes)", filter.label, filter.notes));
  }

  // Each of these calls does nothing for an empty slot, so they can run unconditionally. Only the
  // records export is listed as a manifest; the others are listed as reports.
  record_export(app, action.custody_csv_export, code::CUSTODY_LOG_EXPORT, code::CUSTODY_LOG_EXPORT_FAILED,
                detail::CUSTODY_LOG_EXPORT, ArtifactKind::Report);
  record_export(app, action.records_export, code::RECORDS_EXPORT, code::RECORDS_EXPORT_FAILED, detail::RECORDS_EXPORT,
                ArtifactKind::AttachmentManifest);
  record_export(app, action.carve_export, code::CARVE_EXPORT, code::CARVE_EXPORT_FAILED, detail::CARVE_EXPORT,
                ArtifactKind::Report);
  record_export(app, action.cross_search_export, code::CROSS_SEARCH_EXPORT, code::CROSS_SEARCH_EXPORT_FAILED,
                detail::CROSS_SEARCH_EXPORT, ArtifactKind::Report);

  // A scan writes no file, so its entry has an empty target and no artifact follows.
  if (action.yara_scan) record(app, code::YARA_SCAN, "", *action.yara_scan);

  record_export(app, action.findings_export, code::FINDINGS_EXPORT, code::FINDINGS_EXPORT_FAILED,
                detail::FINDINGS_EXPORT, ArtifactKind::Report);
  record_export(app, action.timeline_csv, code::TIMELINE_CSV, code::TIMELINE_CSV_FAILED, detail::TIMELINE_CSV,
                ArtifactKind::Report);

  // The container does not join the session's artifacts, which are the list the container panel
  // itself works from.
  if (action.container_written) {
    const std::string path = shared::path_to_utf8(*action.container_written);
    record(app, code::CONTAINER, path, detail::CONTAINER);
    app.info_notice = "Container written to " + path;
  }

  if (action.note_export) record_note_export(app, *action.note_export);
}

}  // namespace app
