/*
 * Turns counts, names and flags into the wording that custody entries carry as target or detail.
 * The functions are independent of each other, keep no state and do no checking: they print the
 * numbers as given, so the caller must pass figures that belong together. Since the texts end up
 * in a log, changing a word here makes new entries differ from those already recorded.
 */
#include "custody/custody_action.hpp"

#include <fmt/format.h>

#include "custody/tool_identity.hpp"

namespace custody {

std::string folders_detail(std::size_t folder_count, std::string_view membership_name) {
  return fmt::format("{} folder(s) found, membership {}", folder_count, membership_name);
}

std::string tool_integrity_target(const ToolIdentity& identity) {
  return identity.executable_path.value_or("(executable path unknown)");
}

// A missing hash is spelled out as "not measured", so the entry never has a blank where a hash is
// expected.
std::string tool_integrity_detail(const ToolIdentity& identity) {
  return fmt::format("tarnwick-rid-azorad {} - binary sha256 {} - {}", identity.version,
                     identity.executable_sha256.value_or("not measured"), identity.code_signature_status);
}

std::string enumerate_detail(std::uint64_t resolved, std::uint64_t withheld) {
  return fmt::format("{} notes resolved, {} withheld", resolved, withheld);
}

// Zero padding keeps the width fixed for any 32-bit id: 0x1A2B gives "0x00001A2B".
std::string note_target(std::uint32_t rrv_id) { return fmt::format("0x{:08X}", rrv_id); }

std::string notes_marked_detail(std::uint64_t count) { return fmt::format("{} notes marked", count); }

std::string notes_unmarked_detail(std::uint64_t count) { return fmt::format("{} notes unmarked", count); }

std::string marks_cleared_detail(std::uint64_t count) { return fmt::format("{} notes unmarked (cleared)", count); }

std::string search_detail(std::uint64_t hits, std::uint64_t notes_scanned, bool result_cap_reached) {
  return fmt::format("{} hits over {} notes scanned{}", hits, notes_scanned,
                     result_cap_reached ? " (result cap reached)" : "");
}

std::string attachment_scan_detail(std::uint64_t catalogued, std::uint64_t name_only) {
  return fmt::format("{} catalogued, {} name-only", catalogued, name_only);
}

std::string timeline_detail(std::uint64_t dated, std::uint64_t undated) {
  return fmt::format("{} dated, {} undated", dated, undated);
}

std::string timeline_filter_detail(std::uint64_t notes) { return fmt::format("{} notes", notes); }

std::string comm_map_detail(std::uint64_t records, std::uint64_t participants) {
  return fmt::format("{} correspondence records, {} participants", records, participants);
}

std::string carve_detail(std::uint64_t scanned_to, std::uint64_t file_bytes, std::uint64_t candidates) {
  // Coverage is decided by equality alone: 4096 of 4096 reads "whole file covered", 4095 of 4096
  // reads "stopped before the end of the file".
  return fmt::format("{} of {} bytes scanned, {} candidates found, {}", scanned_to, file_bytes, candidates,
                     scanned_to == file_bytes ? "whole file covered" : "stopped before the end of the file");
}

std::string export_scope_whole_detail(std::uint64_t notes) { return fmt::format("whole database ({} notes)", notes); }

std::string export_scope_filtered_detail(std::uint64_t shown, std::uint64_t total) {
  return fmt::format("filtered view ({} of {} notes)", shown, total);
}

std::string export_written_detail(std::string_view summary) {
  return fmt::format("{}, manifest sidecar written", summary);
}

// The word is inserted unchanged, so the caller must pass it in upper case to match the other
// action codes.
std::string single_note_export_action(std::string_view format_word) { return fmt::format("EXPORT_{}", format_word); }

std::string single_note_export_detail(std::string_view format_word, const std::vector<std::string>& failed_streams) {
  if (failed_streams.empty()) return fmt::format("single note, {}", format_word);
  // With the word "X" and failed streams "a" and "b" this gives "single note, X, 2 streams failed:
  // a; b".
  return fmt::format("single note, {}, {} streams failed: {}", format_word, failed_streams.size(),
                     fmt::join(failed_streams, "; "));
}

}  // namespace custody
