/*
 * Lists records that are not notes, examines the selected one and exports their raw bytes with a
 * manifest. The panel draws from RecordsInputs on each frame and keeps selection, scroll, save
 * status and the cached analysis in RecordsViewState. A click on the save button runs
 * save_all_records, which asks for a folder and hands it to write_all_records. Analysis and export
 * both pass a row through the plausible flag and bytes_inside before they slice the evidence,
 * since its offset and length are taken from the row as they stand.
 */
#include "carving/records.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "attachments/attachment_analysis.hpp"
#include "attachments/findings_view.hpp"
#include "carving/carve_export.hpp"
#include "carving/carve_panel.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"
#include "ui/list_keys.hpp"
#include "ui/widgets.hpp"

namespace carving {
namespace {

constexpr float kRowHeight = 18;

ExportOutcome failure(std::string message) { return {false, {}, std::move(message)}; }

// True when the record's whole range lies in the evidence. In 4096 bytes a record at 4000 may
// state 96 bytes (end 4096) but not 97. The first comparison rejects an offset so high that the
// sum wraps round to a small number.
bool bytes_inside(const RecordRow& row, std::span<const std::uint8_t> evidence) {
  const std::uint64_t end = row.file_offset + row.stated_length;
  return end >= row.file_offset && end <= evidence.size();
}

}  // namespace

// A record whose bytes cannot be reached gets one Unexamined finding instead of an empty list,
// because the panel words an empty list as "nothing was flagged". The order of the tests matters:
// the stated length means something only when the row is plausible.
std::vector<shared::Finding> analyze_record(const RecordRow& row, std::span<const std::uint8_t> evidence) {
  std::vector<shared::Finding> findings;
  if (!row.plausible) {
    findings.emplace_back("Record could not be read",
                          "This record declares no usable length, so its bytes were not examined. That is not a "
                          "finding that it holds nothing.",
                          shared::Severity::Unexamined);
  } else if (!bytes_inside(row, evidence)) {
    findings.emplace_back("Record could not be read",
                          "The declared length runs past the end of the file, so the bytes were not examined.",
                          shared::Severity::Unexamined);
  } else {
    findings = attachments::analyze_attachment("", evidence.subspan(row.file_offset, row.stated_length));
    shared::sort_findings(findings);
  }
  return findings;
}

// Stops at the first failure and leaves the record files written so far in place. The manifest
// goes last, so a run that stops at a record writes no manifest.
ExportOutcome write_all_records(const RecordsInputs& in, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failure(fmt::format("create {}: {}", shared::path_to_utf8(folder), ec.message()));
  std::size_t written = 0;
  std::size_t without_length = 0;
  std::string lines;
  for (const RecordRow& row : in.rows) {
    if (!row.plausible) ++without_length;
    // The manifest line is added before the row can be skipped, so a record that gets no file is
    // still listed. The literal words stand in for an unknown length, a missing hash or an
    // unrecognised kind, which keeps six columns in the line.
    lines += fmt::format("0x{:08X},0x{:X},0x{:04X},{},{},{}\n", row.rrv_id, row.file_offset, row.signature,
                         row.plausible ? std::to_string(row.stated_length) : std::string("unknown"),
                         row.sha256.empty() ? std::string("not hashed") : row.sha256,
                         row.sniffed_kind.value_or("unrecognised"));
    if (!row.plausible || !bytes_inside(row, in.evidence)) continue;
    // The name carries both the id and the offset, so rows that share an id but lie at different
    // places get different files. Id 0x2A at 0x1F00 with no sniffed kind becomes
    // record-0x0000002A-at-0x1F00.bin.
    const std::filesystem::path path =
        folder / fmt::format("record-0x{:08X}-at-0x{:X}.{}", row.rrv_id, row.file_offset, row.sniffed_kind.value_or("bin"));
    // Captures by reference, so the message gives the count as it stands when the failure happens.
    const auto part_way = [&](const std::string& error) {
      return failure(fmt::format("write {}: {} ({} record file(s) already written to {})", shared::path_to_utf8(path),
                                 error, written, shared::path_to_utf8(folder)));
    };
    // Has to come before the write: the examiner may pick the folder that holds the evidence, and
    // a matching name would overwrite it.
    if (is_evidence_file(in.evidence_path, path)) return part_way("it is the evidence file");
    if (auto status = write_whole_file(path, in.evidence.subspan(row.file_offset, row.stated_length)); !status.ok()) {
      return part_way(status.error());
    }
    ++written;
  }
  std::string manifest = "# tool,tarnwick-rid-azorad 1.2.89\n";
  // The path is put on a single line because a line feed in it would break the "# key,value" head
  // of the manifest.
  manifest += "# source," + shared::single_line(in.source_path) + '\n';
  manifest += fmt::format("# source_sha256,{}\n# records,{}\n# records_without_a_declared_length,{}\n", in.evidence_sha256,
                          in.rows.size(), without_length);
  manifest += "# NOTE: these are records the RRV table points at that are NOT notes. This build does not know their "
              "internal structure; the bytes are exported as they are.\n";
  manifest += "rrv,file_offset,signature,bytes,sha256,sniffed\n";
  manifest += lines;
  const std::filesystem::path manifest_path = folder / "records.sha256.csv";
  if (is_evidence_file(in.evidence_path, manifest_path)) return failure("write manifest: it is the evidence file");
  if (auto status = write_whole_file(manifest_path, {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
      !status.ok()) {
    return failure(fmt::format("write manifest: {} ({} record file(s) written to {})", status.error(), written,
                               shared::path_to_utf8(folder)));
  }
  return {true, manifest_path,
          fmt::format("Wrote {} record(s) and a manifest to {}", written, shared::path_to_utf8(folder))};
}

// Returns none when there is no dialog, no loaded evidence or the examiner dismisses the dialog.
// In those cases the status of an earlier save stays on screen. A dialog error counts as a failed
// save and replaces it.
std::optional<ExportOutcome> save_all_records(RecordsViewState& state, const RecordsInputs& in,
                                              std::chrono::system_clock::time_point now) {
  if (in.dialogs == nullptr || !in.evidence_loaded) return std::nullopt;
  auto chosen = in.dialogs->save_file({"Save non-note records", {}, "nsf-records-" + shared::format_utc_stamp(now)});
  std::optional<ExportOutcome> outcome;
  if (!chosen.ok()) {
    outcome = failure(chosen.error());
  } else if (*chosen) {
    outcome = write_all_records(in, **chosen);
  }
  if (outcome) state.save_status = outcome;
  return outcome;
}

std::string records_status_text(const ExportOutcome& outcome) { return outcome.message; }

// Draws the whole panel for one frame. The returned outcome is set only in the frame in which a
// save ran, while state.save_status keeps the message visible in later frames. The early returns
// hand back the same outcome, so a save is still reported when no row is selected.
std::optional<ExportOutcome> draw_non_note_records_panel(const ui::Palette& palette, RecordsViewState& state, bool& open,
                                                         const RecordsInputs& in) {
  std::optional<ExportOutcome> outcome;
  ui::add_text("NON-NOTE RECORDS", 12, palette.accent, ui::Family::Semibold);
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 60));
  ui::add_close_button(open);
  ImGui::Dummy(ImVec2(0, 6));
  ui::add_wrapped_text("Records the RRV table points at that are not notes. The enumeration counts these; this lists "
                       "them. This build does not know their internal structure, so nothing here is parsed - the bytes "
                       "are offered as they are, with a hash so what you carry away can be tied back to this file.",
                       10.5f, palette.secondary_text);
  ImGui::Dummy(ImVec2(0, 4));
  if (in.unlocated > 0) {
    ui::add_wrapped_text(fmt::format("⚠ {} further non-note target(s) live in a summary-bucket slot rather than at a file "
                                     "position, and this build does not locate those. They are NOT in the list below "
                                     "and cannot be exported here.",
                                     in.unlocated),
                         12, palette.warning);
    ImGui::Dummy(ImVec2(0, 4));
  }
  // Past the enumeration's record of withheld slots the list cannot be complete, whatever it holds.
  if (in.unexamined > 0) {
    ui::add_wrapped_text(fmt::format("⚠ {} further withheld slot(s) lie beyond what the enumeration recorded and were "
                                     "not examined; non-note records among them are NOT in the list below.",
                                     in.unexamined),
                         12, palette.warning);
    ImGui::Dummy(ImVec2(0, 4));
  }
  // Zero rows does not by itself mean that the database has no such records. The all-clear text
  // needs both counters at zero. With only unexamined slots, the warning above already says what
  // is known and nothing is added.
  if (in.rows.empty()) {
    if (in.unlocated > 0) {
      ui::add_wrapped_text("No non-note records could be located at a file position. The ones counted above are all in "
                           "bucket slots.",
                           10.5f, palette.secondary_text);
    } else if (in.unexamined == 0) {
      ui::add_wrapped_text("No non-note records in this database. That is an ordinary result: it means every RRV entry "
                           "pointed at a note or at a stale slot.",
                           10.5f, palette.secondary_text);
    }
    return outcome;
  }
  std::size_t without_length = 0;
  for (const RecordRow& row : in.rows) without_length += row.plausible ? 0 : 1;
  ui::add_text(fmt::format("{} record(s){}", in.rows.size(),
                           without_length > 0
                               ? fmt::format(", {} of which declare no usable length and cannot be offered", without_length)
                               : std::string()),
               10.5f, without_length > 0 ? palette.warning : palette.secondary_text);
  ImGui::Dummy(ImVec2(0, 6));
  if (ui::add_action_button("SAVE ALL RECORDS", in.evidence_loaded,
                          "Write every record with a usable length to a folder, with a manifest carrying each one's "
                          "SHA-256.")) {
    outcome = save_all_records(state, in, std::chrono::system_clock::now());
  }
  if (state.save_status) {
    ImGui::Dummy(ImVec2(0, 4));
    if (state.save_status->written) {
      ui::add_wrapped_text("● " + records_status_text(*state.save_status), 10.5f, palette.success);
    } else {
      ui::add_wrapped_text("⚠ " + state.save_status->message, 10.5f, palette.danger);
    }
  }
  ImGui::Dummy(ImVec2(0, 8));
  const ui::ListKeyOutcome keys = ui::navigate_list_by_keys(state.selected, in.rows.size());
  // The clipper is given this fixed pitch, so it must equal the real distance between rows: the
  // selectable's height plus the style's vertical spacing. With a spacing of 4 it is 22, so 10
  // rows make a box of 228 and 14 rows (316) are cut to 300.
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  ImGui::BeginChild("##records", ImVec2(0, std::min(300.0f, pitch * static_cast<float>(in.rows.size()) + 8)), true);
  // Set by a key press in the frame before and cleared once used, so that the user can scroll
  // freely afterwards.
  if (state.pending_scroll) {
    ImGui::SetScrollY(*state.pending_scroll);
    state.pending_scroll.reset();
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(in.rows.size()), pitch);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const RecordRow& row = in.rows[static_cast<std::size_t>(i)];
      const std::string line = fmt::format(
          "0x{:08X}  at 0x{:<10X}  sig 0x{:04X}  {:>9}  {}", row.rrv_id, row.file_offset, row.signature,
          row.plausible ? std::to_string(row.stated_length) : std::string("no length"), row.sniffed_kind.value_or("unrecognised"));
      // The selectables share the label "##record", so the row index is what gives them distinct
      // ImGui ids.
      ImGui::PushID(i);
      if (ImGui::Selectable("##record", state.selected == static_cast<std::size_t>(i), 0, ImVec2(0, kRowHeight))) {
        state.selected = static_cast<std::size_t>(i);
      }
      // Goes back onto the selectable's line, so the text lies over the row while the selectable
      // takes the click.
      ImGui::SameLine(4);
      ui::add_text(line, 10.5f, palette.text, ui::Family::Monospace);
      ImGui::PopID();
    }
  }
  // Must stay before EndChild: the scroll position and window height asked for here are those of
  // the list's child window. A mouse click sets no scroll, as the clicked row is already in view.
  if (keys.selection_changed && state.selected) {
    state.pending_scroll = scroll_to_show(*state.selected, pitch, ImGui::GetScrollY(), ImGui::GetWindowHeight());
  }
  ImGui::EndChild();

  // The selection is kept between frames and may point past the end if the rows have become fewer.
  if (!state.selected || *state.selected >= in.rows.size()) return outcome;
  const RecordRow& row = in.rows[*state.selected];
  ImGui::Dummy(ImVec2(0, 8));
  {
    ui::Card card(palette);
    ui::add_text(fmt::format("RECORD 0x{:08X}", row.rrv_id), 11, palette.accent, ui::Family::Semibold);
    ImGui::Dummy(ImVec2(0, 4));
    ui::add_text(fmt::format("At 0x{:X}, signature 0x{:04X}, {}", row.file_offset, row.signature,
                             row.plausible ? fmt::format("{} bytes", row.stated_length) : "no usable declared length"),
                 10.5f, palette.text);
    if (!row.sha256.empty()) ui::add_text("SHA-256 " + row.sha256, 10, palette.secondary_text, ui::Family::Monospace);
    ui::add_text("Content sniffs as: " + row.sniffed_kind.value_or("nothing this build recognises"), 10,
                 palette.secondary_text);
  }
  if (!in.evidence_loaded) return outcome;
  // Drawing happens every frame, so the analysis is kept and made again only when the selected
  // position changes. The position is the whole key: code that swaps the rows or the evidence has
  // to reset state.analysis too, or the old findings stay.
  if (!state.analysis || state.analysis->first != *state.selected) {
    state.analysis.emplace(*state.selected, analyze_record(row, in.evidence));
  }
  ImGui::Dummy(ImVec2(0, 6));
  ui::add_text("STATIC ANALYSIS", 10.5f, palette.accent, ui::Family::Semibold);
  if (state.analysis->second.empty()) {
    ui::add_wrapped_text("Nothing was flagged. That is not a finding of safety - it means no check here matched, and "
                         "this build does not understand the record's structure to begin with.",
                         10, palette.secondary_text);
  }
  attachments::draw_finding_lines(state.analysis->second, palette);
  return outcome;
}

}  // namespace carving
