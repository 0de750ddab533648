/*
 * Draws the YARA section of the window and runs its scan. A loaded rule file or folder goes into
 * app.yara; SCAN ALL then runs that ruleset over the attachment rows, the plausible records and
 * the carved spans and keeps the outcome in app.yara, so later frames draw it without scanning
 * again. The drawing function returns early while a ruleset, an inventory or an outcome is
 * lacking. Closing, opening a note and the custody text of a scan are not carried out here but
 * handed back to the caller in the result.
 */
#include "app/yara_section.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "nsf/debug.hpp"
#include "ui/draw_trace.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app {
namespace {

// ImGui adds its own item spacing around the dummy item, so the visible gap is larger than the
// points given.
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// Copies the plausible records, in their order, into the span form the scan takes. The list
// pointer is dereferenced unchecked, so it must be set, though the list may be empty.
std::vector<attachments::EvidenceSpan> record_spans(const App& app) {
  std::vector<attachments::EvidenceSpan> spans;
  spans.reserve(app.plausible_records->size());
  for (const PlausibleRecord& record : *app.plausible_records) {
    spans.push_back({record.file_offset, record.rrv_id, record.stated_length});
  }
  return spans;
}

void draw_load_buttons(App& app) {
  if (ui::add_button("LOAD RULE FILE") && app.dialogs != nullptr) {
    const auto chosen = app.dialogs->open_file({"Select a YARA rule file", {{"YARA rules", {"yar", "yara"}}}, ""});
    // Two layers are tested: the dialog's result and the path inside it. If either is missing, the
    // rules already loaded stay as they are.
    if (chosen && *chosen) attachments::apply_yara_load(app.yara, **chosen);
  }
  ImGui::SameLine();
  if (ui::add_button("LOAD RULE FOLDER") && app.dialogs != nullptr) {
    const auto chosen = app.dialogs->choose_folder({"Select a folder of YARA rules", {}, ""});
    if (chosen && *chosen) attachments::apply_yara_load(app.yara, **chosen);
  }
}

void draw_ruleset_summary(const ui::Palette& palette, const attachments::YaraRuleSet& rules) {
  ui::add_text("RULESET", 10.5f, palette.accent, ui::Family::Semibold);
  space(4);
  ui::add_label_value_row(palette, "Source", rules.source, true);
  ui::add_label_value_row(palette, "Rules", fmt::format("{} from {} file(s)", rules.rule_count, rules.file_count), true);
  ui::add_label_value_row(palette, "SHA-256", rules.sha256, true);
  ui::add_label_value_row(palette, "Loaded", shared::format_rfc3339_utc(rules.loaded_utc), true);
}

// The hit list; returns the note of a clicked attachment hit.
std::optional<std::size_t> draw_hits(const ui::Palette& palette, const std::vector<attachments::YaraScanTarget>& results,
                                     const std::vector<std::size_t>& positions) {
  // Stays empty unless a hit is clicked in this frame.
  std::optional<std::size_t> open_note;
  for (std::size_t position : positions) {
    const attachments::YaraScanTarget& target = results[position];
    // Each "##hit" row below has the same label, so the position and the match index together keep
    // their ImGui IDs apart. Match 0 of target 2 and match 0 of target 5 would otherwise collide.
    ImGui::PushID(static_cast<int>(position));
    // No match list means the target was not scanned and gets a warning line; an empty list means
    // it was scanned without a hit and draws nothing.
    if (!target.matches) {
      ui::add_text(attachments::yara_not_scanned_line(target), 12, palette.warning);
    } else {
      for (std::size_t m = 0; m < target.matches->size(); ++m) {
        const attachments::YaraMatch& match = (*target.matches)[m];
        const std::string line = attachments::yara_hit_line(target, match);
        ImGui::PushID(static_cast<int>(m));
        bool clicked = false;
        {
          ui::ScopedFont font(ui::Family::Monospace, 10.5f);
          ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(palette.danger));
          // The selectable has no visible text of its own; it takes the click, and the hit line is
          // drawn as a label on its row.
          clicked = ImGui::Selectable("##hit", false);
          ImGui::PopStyleColor();
          ui::add_row_label(line, ImVec2(4, 0), 10.5f, palette.danger, "Open the note this attachment came from",
                            ui::Family::Monospace);
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open the note this attachment came from");
        // A hit whose target has no note index can be clicked but opens nothing.
        if (clicked && target.note_index) open_note = static_cast<std::size_t>(*target.note_index);
        for (const auto& pair : match.metadata) {
          ui::add_text(attachments::yara_metadata_line(pair), 10, palette.muted_text, ui::Family::Monospace);
        }
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
  return open_note;
}

}  // namespace

// Returns the custody detail of the scan, or nothing when no ruleset or no evidence is loaded, in
// which case the previous outcome is kept. The scan runs inside this call, so the frame waits for
// it.
std::optional<std::string> run_yara_scan(App& app, std::span<const attachments::EvidenceSpan> carved) {
  if (!app.yara.ruleset || !app.evidence_bytes) return std::nullopt;
  const attachments::YaraRuleSet& rules = *app.yara.ruleset;
  const std::vector<attachments::EvidenceSpan> records = record_spans(app);
  const std::span<const std::uint8_t> evidence = app.evidence();
  const std::span<const nsf::NoteHeader> notes(*app.note_list);
  // One Database for every attachment of the scan.
  const nsf::NsfResult<nsf::Database> db = nsf::open_database(evidence);
  app.yara.outcome = attachments::run_yara_scan_all(
      app.attachments.rows, records, carved, evidence,
      [&](const attachments::StoredAttachment& row) -> base::Result<std::vector<std::uint8_t>> {
        // A database that fails to open does not end the scan here: each attachment read returns
        // this error instead, while the records and carved spans are still handed over with the
        // evidence bytes.
        if (!db) return base::fail("reopen NSF: " + nsf::debug_text(db.error()));
        return attachments::read_attachment_bytes(*db, notes, row);
      },
      [&](std::span<const std::uint8_t> bytes) { return attachments::scan_with_yara_rules(rules, bytes); });
  // Reads the outcome stored just above, so it must come after the scan.
  return attachments::format_yara_custody_detail(rules, *app.yara.outcome);
}

YaraSectionResult draw_yara_section(App& app, const ui::Palette& palette,
                                    std::span<const attachments::EvidenceSpan> carved) {
  YaraSectionResult result;
  bool open = true;
  ui::add_text("YARA", 12, palette.accent, ui::Family::Semibold);
  ImGui::SameLine();
  // Puts the close button 60 from the right edge, but never left of the title. With a content edge
  // of 400 and the cursor at 50 it goes to 340; with an edge of 80 it stays at 50 rather than
  // moving back to 20.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 60));
  ui::add_close_button(open);
  // The rest of the section is still drawn in this frame; the caller acts on the flag afterwards.
  result.close = !open;
  space(6);
  ui::add_wrapped_text(
      "Scans attachments, the records the RRV table points at that are not notes, and any carved candidates, against "
      "your own rules. Nothing is executed and nothing is written to disk.",
      10.5f, palette.secondary_text);
  space(8);
  draw_load_buttons(app);
  // Shown apart from the ruleset check, so a load error can appear above a ruleset that is still
  // present.
  if (app.yara.load_error) ui::add_wrapped_text("\u26A0 No rules loaded - " + *app.yara.load_error, 12, palette.danger);
  if (!app.yara.ruleset) {
    space(6);
    ui::add_text("Load a ruleset to scan.", 10.5f, palette.secondary_text);
    return result;
  }
  space(8);
  {
    ui::Card card(palette);
    draw_ruleset_summary(palette, *app.yara.ruleset);
  }
  space(4);
  ui::add_wrapped_text(
      "A hit means nothing without the ruleset behind it. These details go into the custody log with the scan.", 10,
      palette.secondary_text);
  space(8);
  if (!app.attachments.inventory_present) {
    ui::add_wrapped_text("Run the ATTACHMENTS inventory first - this scans what that found.", 12, palette.warning);
    return result;
  }
  // One non-empty source of the three is enough. This is reached only once an inventory is
  // present, even if that inventory found no rows.
  const bool any_source = !app.attachments.rows.empty() || !app.plausible_records->empty() || !carved.empty();
  if (ui::add_button("SCAN ALL",
             "Scan every attachment, every non-note record, and every carved candidate that has bytes to scan.",
             any_source)) {
    // The outcome is set before the check below, so a scan's results appear in the same frame as
    // the click.
    result.scan_detail = run_yara_scan(app, carved);
  }
  if (!app.yara.outcome) return result;
  const attachments::YaraScanOutcome& outcome = *app.yara.outcome;
  space(6);
  ui::add_text("\u25CF " + attachments::format_yara_summary(outcome), 12, palette.success);
  if (outcome.unscannable > 0) {
    ui::add_wrapped_text(fmt::format("\u26A0 {} target(s) had no bytes to scan. They are listed below as not scanned, "
                                     "which is not the same as scanning them and finding nothing.",
                                     outcome.unscannable),
                         12, palette.warning);
  }
  const std::vector<std::size_t> positions = attachments::yara_results_to_list(outcome.results);
  if (positions.empty()) {
    space(6);
    ui::add_wrapped_text("No rule matched any attachment or non-note record. That is a result of this ruleset, not a "
                         "statement that they are clean.",
                         10.5f, palette.secondary_text);
    return result;
  }
  space(6);
  // Width 0 takes the remaining width, and the hits scroll within a height of 280. EndChild has to
  // be called whatever BeginChild returns.
  ImGui::BeginChild("##yara_hits", ImVec2(0, 280), false);
  result.open_note = draw_hits(palette, outcome.results, positions);
  ImGui::EndChild();
  return result;
}

}  // namespace app
