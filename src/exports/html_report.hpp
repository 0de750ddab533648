#pragma once
// The examination report as one self-contained HTML document: one embedded style sheet, no script,
// no image, no reference outside the file.

#include <string>
#include <string_view>

#include "exports/report_model.hpp"

namespace exports {

// & < > " and ' as character references; everything else unchanged.
std::string escape_html(std::string_view text);

// Builds the model from the inputs and writes the document (UTF-8). Does not fail.
std::string render_html_report(const ReportInputs& inputs);

// The status word and explanation of the executable's integrity check, as both reports state them.
struct SignatureStatusText {
  std::string_view word;
  std::string_view explanation;
};
SignatureStatusText signature_status_text(std::uint8_t status);

// Whether a custody segment's verdict says its seal or chain is invalid or could not be verified;
// both reports mark such a segment in red.
bool is_failing_custody_verdict(std::string_view verdict);

// The fixed texts both reports share.
namespace report_text {
inline constexpr std::string_view kSourceHashNote =
    "The SHA-256 above is over the source file exactly as read. A reader holding the original can re-derive it to "
    "confirm this report describes that file.";
inline constexpr std::string_view kNothingWithheld =
    "Every RRV entry resolved to an identity-verified note. Nothing was withheld.";
inline constexpr std::string_view kUnreadableRecords =
    "{} entries point at records carrying the note signature that this build could not parse. That is evidence "
    "present in the file but not read into this examination.";
inline constexpr std::string_view kNoUnreadWithheld =
    "No withheld entry represents unread evidence. Stale entries are ordinary database churn where a slot has since "
    "been reused by a different note, and non-note allocations were never notes. Both are withheld rather than "
    "reported as possibly-wrong records.";
inline constexpr std::string_view kNoNonNoteRecords =
    "Every RRV entry pointed at a note or at a stale slot. There are no non-note records in this database.";
inline constexpr std::string_view kNoCustodySegment =
    "No custody log segment was found for this evidence. Actions taken in this session were therefore not recorded, "
    "or the log has been moved or deleted. Do not read this as \"nothing was done\".";
inline constexpr std::string_view kUnsealedSegments =
    "{} segment(s) are not sealed. An unsealed segment can be edited without detection, so it carries the actions "
    "but not the proof that they are the actions that were taken.";
inline constexpr std::string_view kNoArtifacts = "No artifacts were exported from this evidence in this session.";
inline constexpr std::string_view kArtifactHashNote =
    "Each hash is over the file as it stood when this report was written, not as it stood when it was exported.";
inline constexpr std::string_view kInventoryNotRun =
    "The attachment inventory was not run in this session. This is not a statement that the database has no "
    "attachments.";
inline constexpr std::string_view kObservationsCapped = "Only the first {} observations are listed.";
inline constexpr std::string_view kMethodEnumeration =
    "The database was opened read-only and never modified. Notes were enumerated by walking every RRV bucket named "
    "in the bucket descriptor block and in DBINFO, resolving each entry to a note record and accepting it only when "
    "the record carries the exact 32-bit identifier the entry claimed. Entries failing that identity check are "
    "withheld and accounted for above rather than reported as possibly-wrong records.";
inline constexpr std::string_view kMethodEncryption =
    "Encryption is NOT detected by this build. The database header flag that marks an encrypted database has not "
    "been identified reliably, so this examination did not test for encryption at all: the absence of any "
    "encryption finding above means the question was not asked, not that the database is unencrypted. An encrypted "
    "note's values would render as unreadable bytes with no explanation. Decrypting them would additionally require "
    "the relevant Notes ID file and its password, which this tool does not accept.";
inline constexpr std::string_view kMethodCounts =
    "The note counts above come from enumeration, which reaches only notes an RRV entry still points at. Deleted "
    "notes whose entry is gone are not included. They can be recovered separately with the carving scan, which "
    "reports CANDIDATES validated structurally rather than identity-verified notes; if that scan was run, its "
    "results are a separate exhibit and are not counted here.";
inline constexpr std::string_view kMethodHeaders =
    "Note headers of 64 bytes end before the creation-time field. Those notes have no creation date in the record; "
    "it is reported as absent rather than substituted.";
}  // namespace report_text

}  // namespace exports
