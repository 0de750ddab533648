// Drawing the CUSTODY LOG tool from its model.

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "custody/custody_panel.hpp"
#include "platform/program_lookup.hpp"
#include "shared/text.hpp"
#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

namespace custody {
namespace {

constexpr std::string_view kSealDisabledHover =
    "This log is already sealed. Further actions continue in a new chained segment, which can be sealed in turn.";
constexpr std::string_view kTimestampHover =
    "Ask a public timestamping authority to sign the sealed log's SHA-256. Only the 32-byte hash is sent - never "
    "the log, its name, or any evidence. Needs openssl, curl and a network; on an air-gapped machine this will fail "
    "and say so.";
constexpr std::string_view kTimestampDisabledHover =
    "Seal the log first. A timestamp over a log that is still being appended to would cover a state that no "
    "longer exists.";
constexpr std::string_view kExportHover =
    "Write every segment's actions, plus its seal verdict and hash, to one CSV for the file. The CSV is a copy, not "
    "the record: the log itself stays where it is.";
// Upper limit for the height of one segment's list. A longer list scrolls inside its own child
// window, so one large segment cannot push the others far down the panel.
constexpr float kMaxListHeight = 220;

// Draws the heading with the close button on the same row, pushed to the right edge. `open`
// belongs to the panel state and is handed on to the button, so closing needs no return value.
void draw_title(const ui::Palette& palette, bool& open) {
  ui::add_text("CHAIN OF CUSTODY", palette.text_section, palette.text, ui::Family::Semibold);
  const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
  // The width of the button is subtracted from the right edge of the content region. In a window
  // narrower than the button the offset becomes 0, which ImGui takes as "directly after the
  // previous item", so the button then follows the title.
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - close_width));
  ui::add_close_button(open);
}

// What a click of the action row asks for.
struct ActionClicks {
  bool seal = false, verify = false, timestamp = false, open_folder = false, export_csv = false;
};

// Draws the row and reports the clicks without acting on them. The caller runs the actions
// afterwards, so the enabled states shown here are those from before a seal made on this frame.
ActionClicks draw_custody_actions(const CustodyLog& log) {
  ActionClicks clicks;
  const bool seal_enabled = can_seal(log);
  clicks.seal = ui::add_action_button("SEAL LOG (sign)", seal_enabled, seal_enabled ? "" : kSealDisabledHover);
  ImGui::SameLine();
  clicks.verify = ui::add_action_button("VERIFY ALL SEGMENTS", true);
  ImGui::SameLine();
  const bool stamp_enabled = can_timestamp(log);
  // The hover text has a variant for each state: enabled, it says what is sent out; disabled, it
  // says why the log must be sealed first.
  clicks.timestamp = ui::add_action_button("TIMESTAMP THE SEAL (RFC 3161)", stamp_enabled,
                                           stamp_enabled ? kTimestampHover : kTimestampDisabledHover);
  ImGui::SameLine();
  clicks.open_folder = ui::add_action_button("Open log folder", true);
  ImGui::SameLine();
  clicks.export_csv = ui::add_action_button("EXPORT LOG CSV", true, kExportHover);
  return clicks;
}

// Shows the stored result of one action, or nothing when that action has no result yet. The prefix
// goes before success texts only, because an error text stands on its own. The failure colour is
// the caller's choice: a failed time-stamp is drawn as a warning, a failed seal or export as
// danger.
void draw_status(const std::optional<PanelStatus>& status, const ui::Palette& palette, ui::Color failure,
                 std::string_view success_prefix = "") {
  if (!status) return;
  if (status->is_error) {
    ui::add_wrapped_text("\u26A0 " + status->text, palette.text_body, failure);
  } else {
    ui::add_wrapped_text("\u25CF " + std::string(success_prefix) + status->text, palette.text_body, palette.success);
  }
}

// Findings beside a verdict that the verdict's own colour must not hide: drawn after it in the
// failure colour.
void draw_row_findings(const VerificationRow& row, const ui::Palette& palette) {
  std::string findings;
  // A signature can be valid while entries were appended behind the bytes it covers, so the green
  // line alone would claim too much.
  if (const auto* valid = std::get_if<seal_verdict::Valid>(&row.verdict); valid && valid->entries_not_covered > 0) {
    findings += fmt::format("; {} entries after the signed bytes are NOT COVERED by this seal", valid->entries_not_covered);
  }
  // A chain break is independent of the verdict, so it is added to valid, invalid and unsealed
  // rows alike. Each finding starts with "; " because it continues the verdict's sentence.
  if (row.chain_break) findings += "; CHAIN INVALID - " + *row.chain_break;
  if (findings.empty()) return;
  // Zero spacing joins the findings to the verdict text. This works only while the verdict is the
  // item drawn just before.
  ImGui::SameLine(0, 0);
  ui::add_text(findings, palette.text_body, palette.danger);
}

// Draws one line for each verified segment and then the caveat about the key, which is left out
// while there are no rows. The last branch counts on unreadable segments having been stored as
// Invalid; an Unreadable verdict reaching it would be shown as "not sealed yet".
void draw_verification_rows(const std::vector<VerificationRow>& rows, const ui::Palette& palette) {
  if (rows.empty()) return;
  for (const VerificationRow& row : rows) {
    const std::string name = segment_file_name(row.segment, "?");
    if (const auto* valid = std::get_if<seal_verdict::Valid>(&row.verdict)) {
      ui::add_text(fmt::format("\u25CF {}: signature valid over {} bytes, key {}", name, valid->signed_bytes,
                               valid->fingerprint),
                   palette.text_body, palette.success);
    } else if (const auto* invalid = std::get_if<seal_verdict::Invalid>(&row.verdict)) {
      ui::add_text(fmt::format("\u26A0 {}: SIGNATURE INVALID - {}", name, invalid->reason), palette.text_body,
                   palette.danger);
    } else {
      ui::add_text(fmt::format("{}: not sealed yet", name), palette.text_body, palette.muted_text);
    }
    draw_row_findings(row, palette);
  }
  ui::add_wrapped_text(kSealKeyCaveat, palette.text_caption, palette.muted_text);
}

// Draws a segment's heading, its holder and a scrolling list of its entries. `index` counts from 0
// and is shown plus one, so index 0 reads "Segment 1".
void draw_segment(std::size_t index, const SegmentListing& segment, const ui::Palette& palette) {
  ui::add_text(fmt::format("Segment {} - {} ({} actions){}", index + 1, segment.file_name, segment.entries.size(),
                           segment.sealed ? ", sealed" : ", open"),
               palette.text_body, palette.text, ui::Family::Semibold);
  // An empty segment has no first entry to take the holder from, so it ends with its heading.
  if (segment.entries.empty()) return;
  ui::add_text("recorded for: " + segment.entries.front().holder, palette.text_caption, palette.secondary_text);

  // The font must be set before the line height is measured, since both the list's height and the
  // clipper rely on the height of a monospace row.
  ui::ScopedFont font(ui::Family::Monospace, palette.text_body);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // Room for every row, the padding and the horizontal scroll bar, up to the list's height limit.
  const ImGuiStyle& style = ImGui::GetStyle();
  // With a line height of 20, three rows ask for 60 plus padding and scroll bar, while eleven rows
  // already reach the limit of 220.
  const float height = std::min(kMaxListHeight, line * static_cast<float>(segment.entries.size()) +
                                                    style.WindowPadding.y * 2 + style.ScrollbarSize);
  // The index keeps the child windows' IDs apart, so each list has its own scroll position.
  const std::string id = fmt::format("custody_seg{}", index);
  ImGui::BeginChild(id.c_str(), ImVec2(0, height), true, ImGuiWindowFlags_HorizontalScrollbar);
  ImGuiListClipper clipper;
  // Only the visible rows are formatted and drawn. Because the clipper is given a fixed height,
  // every entry must stay a single line of that height.
  clipper.Begin(static_cast<int>(segment.entries.size()), line);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const CustodyEntry& entry = segment.entries[static_cast<std::size_t>(i)];
      ui::add_text(format_custody_entry_line(entry), palette.text_body, palette.text, ui::Family::Monospace);
      ui::hover_text_for_last_item(entry.target);  // the whole target, which the line may cut
    }
  }
  ImGui::EndChild();
}

}  // namespace

// The segments are listed once at the start, and the same list serves the actions and the drawing
// of this frame. Without segments it returns early, so the action row and the stored results are
// not drawn either.
std::optional<CustodyExportOutcome> draw_custody_panel(const ui::Palette& palette, CustodyPanelState& state,
                                                       CustodyLog& log, platform::FileDialogs& dialogs) {
  draw_title(palette, state.open);
  const std::vector<std::filesystem::path> segments = existing_custody_segments(log);
  if (segments.empty()) {
    ui::add_text("No custody log yet - open an NSF to start one.", palette.text_body, palette.muted_text);
    return std::nullopt;
  }
  ui::add_text("Log directory: " + shared::path_to_utf8(custody_log_folder()), palette.text_caption, palette.muted_text);
  ui::add_text("One log per evidence SHA-256, shared with the other Tarnwick tools and appended to across sessions.",
               palette.text_caption, palette.muted_text);
  if (log.write_failures > 0) {
    ui::add_text(fmt::format("\u26A0 {} actions could not be written to the log.", log.write_failures),
                 palette.text_body, palette.danger);
  }

  ImGui::Dummy(ImVec2(0, palette.space_4));
  const ActionClicks clicks = draw_custody_actions(log);
  std::optional<CustodyExportOutcome> outcome;
  // Actions run before the results are drawn, so their outcome appears on the frame of the click.
  if (clicks.seal) run_seal(state, log);
  if (clicks.verify) run_verify_all(state, segments);
  if (clicks.timestamp) run_timestamp(state, segments);
  if (clicks.open_folder) (void)platform::open_with_desktop(custody_log_folder());
  if (clicks.export_csv) outcome = export_custody_csv(state, dialogs, log, segments);

  draw_status(state.timestamp_status, palette, palette.warning);
  draw_status(state.csv_status, palette, palette.danger, "Filing copy written to ");
  draw_status(state.seal_status, palette, palette.danger);
  draw_verification_rows(state.verification_rows, palette);

  ImGui::Separator();
  // The listings are fetched after the actions, so a seal that has just changed a file's size
  // leads to a new parse.
  for (std::size_t i = 0; i < segments.size(); ++i) draw_segment(i, state.segments.listing(segments[i]), palette);
  return outcome;
}

}  // namespace custody
