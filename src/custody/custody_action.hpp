#pragma once
// The custody action codes and the target and detail texts each step records with its code.
// Every step appends its entry through append_custody_entry with format_utc_now as time stamp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace custody {

struct ToolIdentity;

// The action code of an entry, in upper snake case.
using CustodyAction = std::string_view;

namespace action {
inline constexpr CustodyAction OPEN_FILE = "OPEN_FILE";
inline constexpr CustodyAction FOLDERS = "FOLDERS";
inline constexpr CustodyAction TOOL_INTEGRITY = "TOOL_INTEGRITY";
inline constexpr CustodyAction ENUMERATE = "ENUMERATE";
inline constexpr CustodyAction MARK = "MARK";
inline constexpr CustodyAction UNMARK = "UNMARK";
inline constexpr CustodyAction CUSTODY_LOG_EXPORT = "CUSTODY_LOG_EXPORT";
inline constexpr CustodyAction CUSTODY_LOG_EXPORT_FAILED = "CUSTODY_LOG_EXPORT_FAILED";
inline constexpr CustodyAction CONTAINER = "CONTAINER";
inline constexpr CustodyAction SEARCH = "SEARCH";
inline constexpr CustodyAction FINDINGS_EXPORT = "FINDINGS_EXPORT";
inline constexpr CustodyAction FINDINGS_EXPORT_FAILED = "FINDINGS_EXPORT_FAILED";
inline constexpr CustodyAction CROSS_SEARCH_EXPORT = "CROSS_SEARCH_EXPORT";
inline constexpr CustodyAction CROSS_SEARCH_EXPORT_FAILED = "CROSS_SEARCH_EXPORT_FAILED";
inline constexpr CustodyAction CASE_REGISTER = "CASE_REGISTER";
inline constexpr CustodyAction CASE_REGISTER_FAILED = "CASE_REGISTER_FAILED";
inline constexpr CustodyAction ATTACHMENT_SCAN = "ATTACHMENT_SCAN";
inline constexpr CustodyAction SAVE_ATTACHMENT = "SAVE_ATTACHMENT";
inline constexpr CustodyAction YARA_SCAN = "YARA_SCAN";
inline constexpr CustodyAction TIMELINE = "TIMELINE";
inline constexpr CustodyAction TIMELINE_FILTER = "TIMELINE_FILTER";
inline constexpr CustodyAction TIMELINE_CSV = "TIMELINE_CSV";
inline constexpr CustodyAction TIMELINE_CSV_FAILED = "TIMELINE_CSV_FAILED";
inline constexpr CustodyAction COMM_MAP = "COMM_MAP";
inline constexpr CustodyAction CARVE = "CARVE";
inline constexpr CustodyAction CARVE_FAILED = "CARVE_FAILED";
inline constexpr CustodyAction CARVE_EXPORT = "CARVE_EXPORT";
inline constexpr CustodyAction CARVE_EXPORT_FAILED = "CARVE_EXPORT_FAILED";
inline constexpr CustodyAction RECORDS_EXPORT = "RECORDS_EXPORT";
inline constexpr CustodyAction RECORDS_EXPORT_FAILED = "RECORDS_EXPORT_FAILED";
inline constexpr CustodyAction EXPORT_SCOPE = "EXPORT_SCOPE";
inline constexpr CustodyAction EXPORT = "EXPORT";
inline constexpr CustodyAction EXPORT_FAILED = "EXPORT_FAILED";
inline constexpr CustodyAction EXPORT_MESSAGES = "EXPORT_MESSAGES";
inline constexpr CustodyAction EXPORT_MESSAGES_FAILED = "EXPORT_MESSAGES_FAILED";
inline constexpr CustodyAction EXPORT_MESSAGE_FAILED = "EXPORT_MESSAGE_FAILED";
inline constexpr CustodyAction EXPORT_MESSAGE_PARTIAL = "EXPORT_MESSAGE_PARTIAL";
inline constexpr CustodyAction EXPORT_NOTE_FAILED = "EXPORT_NOTE_FAILED";
inline constexpr CustodyAction REPORT = "REPORT";
inline constexpr CustodyAction REPORT_FAILED = "REPORT_FAILED";
inline constexpr CustodyAction SUPPORT_EXTRACT = "SUPPORT_EXTRACT";
inline constexpr CustodyAction SUPPORT_EXTRACT_FAILED = "SUPPORT_EXTRACT_FAILED";
// The evidence file was found changed while open (shortened under its mapping, or another size or
// modification time); the detail says what differs.
inline constexpr CustodyAction EVIDENCE_CHANGED = "EVIDENCE_CHANGED";
}  // namespace action

// The fixed detail texts, named after the code that records them.
namespace action_detail {
inline constexpr std::string_view CUSTODY_LOG_EXPORT = "CSV filing copy of the custody log";
inline constexpr std::string_view CONTAINER = "verifiable export container written";
inline constexpr std::string_view FINDINGS_EXPORT = "search findings";
inline constexpr std::string_view CROSS_SEARCH_EXPORT = "cross-database findings";
inline constexpr std::string_view TIMELINE_CSV = "histogram exhibit";
inline constexpr std::string_view CARVE_EXPORT = "carved note CANDIDATES, not verified notes";
inline constexpr std::string_view RECORDS_EXPORT = "non-note records exported as raw bytes, not parsed";
inline constexpr std::string_view REPORT = "HTML report + SHA-256 sidecar";
inline constexpr std::string_view SUPPORT_EXTRACT =
    "index tables, field-name table, up to 4 non-note record starts, up to 3 note headers";
// SUPPORT_EXTRACT_FAILED when no database is open.
inline constexpr std::string_view SUPPORT_EXTRACT_NO_DATABASE = "no database is loaded";
}  // namespace action_detail

// FOLDERS: "{} folder(s) found, membership {}" with the membership state's name.
std::string folders_detail(std::size_t folder_count, std::string_view membership_name);

// TOOL_INTEGRITY: the executable path or "(executable path unknown)", and
// "tarnwick-rid-azorad {version} - binary sha256 {hash or "not measured"} - {status}".
std::string tool_integrity_target(const ToolIdentity& identity);
std::string tool_integrity_detail(const ToolIdentity& identity);

// ENUMERATE: "{} notes resolved, {} withheld".
std::string enumerate_detail(std::uint64_t resolved, std::uint64_t withheld);

// MARK / UNMARK of one note: "0x" and 8 upper-case hex digits of its RRV id (the detail is its UNID).
std::string note_target(std::uint32_t rrv_id);
// MARK / UNMARK of several notes and the clearing of all marks.
std::string notes_marked_detail(std::uint64_t count);
std::string notes_unmarked_detail(std::uint64_t count);
std::string marks_cleared_detail(std::uint64_t count);

// SEARCH: "{} hits over {} notes scanned" and " (result cap reached)" when the cap stopped it.
std::string search_detail(std::uint64_t hits, std::uint64_t notes_scanned, bool result_cap_reached);

// ATTACHMENT_SCAN: "{} catalogued, {} name-only".
std::string attachment_scan_detail(std::uint64_t catalogued, std::uint64_t name_only);

// TIMELINE: "{} dated, {} undated"; TIMELINE_FILTER: "{} notes".
std::string timeline_detail(std::uint64_t dated, std::uint64_t undated);
std::string timeline_filter_detail(std::uint64_t notes);

// COMM_MAP: "{} correspondence records, {} participants".
std::string comm_map_detail(std::uint64_t records, std::uint64_t participants);

// CARVE: "{} of {} bytes scanned, {} candidates found, " and "whole file covered" or "stopped before
// the end of the file", over all sittings of the scan.
std::string carve_detail(std::uint64_t scanned_to, std::uint64_t file_bytes, std::uint64_t candidates);

// EXPORT_SCOPE: "whole database ({} notes)" or "filtered view ({} of {} notes)".
std::string export_scope_whole_detail(std::uint64_t notes);
std::string export_scope_filtered_detail(std::uint64_t shown, std::uint64_t total);

// EXPORT and EXPORT_MESSAGES: "{summary}, manifest sidecar written".
std::string export_written_detail(std::string_view summary);

// A single note saved as one file: the code "EXPORT_{format}" and the detail "single note, {format}",
// or "single note, {format}, {n} streams failed: {descriptions joined by "; "}".
std::string single_note_export_action(std::string_view format_word);
std::string single_note_export_detail(std::string_view format_word, const std::vector<std::string>& failed_streams);

}  // namespace custody
