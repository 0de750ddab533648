/*
 * Draws the bodies of the two support dialogs with Dear ImGui, anew each frame, from a state
 * object that the caller keeps between frames. Typed texts and the checkbox change that state in
 * place, while button presses are only returned, as one action or as a set of flags, so sending
 * and saving happen outside the drawing. The text to be sent comes in finished as a view and is
 * shown unchanged. The can_... functions decide which buttons are enabled, and the outcomes held
 * in the state become the status lines at the bottom of each dialog.
 */
#include "support/support_dialog_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "shared/format.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace support {
namespace {

// The dummy is an ordinary ImGui item, so the style's item spacing is added to `height` and the
// visible gap is larger than the number passed.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// A framed, scrollable, read-only view of `text` in the monospace font, wrapped at the view's
// width so that every line shows whole; only a text taller than `height` scrolls.
void read_only_text_view(const char* id, std::string_view text, float height, const ui::Palette& palette) {
  // The child window borrows the background and rounding of an input frame. Both pushes must be
  // matched by the pops below, or the changed style would leak into the widgets drawn after this
  // view.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, ImGui::GetStyle().FrameRounding);
  // The return value can be ignored because ImGui wants EndChild after BeginChild even when the
  // child is clipped. A width of -1 stretches the view to the right edge, less one pixel.
  ImGui::BeginChild(id, ImVec2(-1, height), true);
  ui::add_wrapped_text(text, 10.5f, palette.text, ui::Family::Monospace);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// A title at the left and, at the right end of the same row, whatever `right` draws.
void title_row(const ui::Palette& palette, std::string_view title, float right_width) {
  ui::add_text(title, 13, palette.accent, ui::Family::Semibold);
  // Leaves the cursor on the title's row, so the caller's next widget lands there. With a content
  // edge at 600 and a `right_width` of 60 that widget starts at 540. In a narrower window the
  // result is held at 0, which SameLine takes as "directly after the previous item".
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - right_width));
}

// `color` carries the meaning of the line, success or danger in both dialogs, while the text size
// comes from the palette's body size.
void outcome_line(std::string_view text, const ui::Color& color, const ui::Palette& palette) {
  space(4);
  ui::add_wrapped_text(text, palette.text_body, color);
}

}  // namespace

// `report` was rendered before this call, so an edit made here shows in the text view from the
// next frame on. A send is not affected by that delay, because send_support_report renders again
// from the edited state.
SupportDialogAction draw_support_dialog(const ui::Palette& palette, SupportDialogState& state, std::string_view report,
                                        std::string_view support_address, float view_height) {
  // One value is enough for a frame, since a mouse click presses one button. If two buttons did
  // report a press, the one drawn later would win.
  SupportDialogAction action = SupportDialogAction::None;
  // The 60 is the width kept free for the Close button, which has to be the next item drawn.
  title_row(palette, "SEND A SUPPORT REPORT", 60);
  if (ui::add_action_button("Close")) action = SupportDialogAction::Close;
  space(4);
  ui::add_wrapped_text("Describes how this database was read - its format identifiers, its bucket layout, and what the "
                       "note walk did. No note content, no attachment bytes, no correspondent names and no search "
                       "terms are collected. The text below is everything that is sent.",
                       11.5f, palette.text);
  space(6);
  {
    // The font applies until the closing brace, so the scope must hold the checkbox and nothing
    // that should keep the surrounding font.
    ui::ScopedFont font(ui::Family::Proportional, 12);
    ImGui::Checkbox("Include the file name", &state.include_file_name);
    // Concerns the item drawn last, so it has to stay directly behind the checkbox.
    ui::trace_last_item(ui::TracedItem::Kind::Button, "Include the file name", {}, palette.text, 12);
  }
  ui::add_wrapped_text("Off by default: a mail file is usually named after its custodian.", 10.5f, palette.muted_text);
  space(6);
  ui::add_text("What went wrong (optional, but the most useful part)", 11, palette.muted_text);
  // ImGui hides what follows "##" and uses it for the widget's identity, so the field needs no
  // visible label of its own. The identifier must stay unique within the window.
  ui::edit_wrapped_text("##support-note", state.operator_note, ImVec2(-1, 64),
                        "e.g. the note list is empty but this mailbox has mail in it", palette);
  space(4);
  ui::add_text("Your email (optional, for follow-up)", 11, palette.muted_text);
  ui::edit_text("##support-email", state.email, ImVec2(-1, 0), false, "name@example.org", 0, palette);
  space(6);
  ui::add_text("EXACTLY WHAT GETS SENT", 11, palette.accent, ui::Family::Semibold);
  read_only_text_view("##support-report", report, view_height, palette);
  // Explains why the two buttons below are disabled. It goes away once poll_census has ended the
  // job, whether or not that brought a census.
  if (census_pending(state)) {
    ui::add_wrapped_text("Counting the attachments of this database... SEND REPORT and the extract wait until the "
                         "count is in the report.",
                         10.5f, palette.muted_text);
  }
  space(6);
  // ImGui takes the identity from "###" onwards, so the button remains the same widget while its
  // label changes between SEND REPORT and Sending. The last argument disables it while a send is
  // running or the census is being counted.
  if (ui::add_action_button(state.sending ? "Sending...###send-report" : "SEND REPORT###send-report",
                            can_send_support_report(state))) {
    action = SupportDialogAction::Send;
  }
  ImGui::SameLine();
  if (ui::add_action_button("Copy to clipboard")) {
    // ImGui expects a zero-terminated string, which a string_view does not promise, hence the
    // copy.
    const std::string text(report);
    ImGui::SetClipboardText(text.c_str());
  }
  ImGui::SameLine();
  // Waits for the census only, so an extract can be saved while a report is still being sent.
  if (ui::add_action_button("Save diagnostic extract...", can_save_extract(state))) action = SupportDialogAction::SaveExtract;
  space(6);
  ui::add_wrapped_text(
      "The extract is a text file holding this report plus the database's index tables and field-name table, so "
      "support can see what the viewer read. It also holds the opening bytes of a few records: up to four that could "
      "not be read as notes, and the fixed header of three notes with the start of whatever their body pointer names. "
      "Note headers carry identifiers and dates, not field values. No database title and no database header bytes. It "
      "is saved where you choose and is not sent; attach it to your email.",
      10.5f, palette.muted_text);
  // The outcome lives in the state, so its line is drawn again every frame until the state
  // changes. Kind::None draws nothing.
  if (state.extract_outcome.kind == SaveOutcome::Kind::Saved) {
    outcome_line("● Extract saved to " + state.extract_outcome.text + ". Attach it to your email to " +
                     std::string(support_address) + ".",
                 palette.success, palette);
  } else if (state.extract_outcome.kind == SaveOutcome::Kind::Failed) {
    outcome_line("⚠ Extract not saved: " + state.extract_outcome.text, palette.danger, palette);
  }
  // An empty optional equals neither value, so no line shows before the first send, nor during a
  // new one, because start_report_post clears the earlier outcome.
  if (state.send_outcome == PostOutcome::Sent) {
    outcome_line("● Report sent. Thank you.", palette.success, palette);
  } else if (state.send_outcome == PostOutcome::NotSent) {
    outcome_line("⚠ Could not reach Tarnwick. Use Copy to clipboard and email it to " + std::string(support_address) +
                     ", with the diagnostic extract attached if you can share it.",
                 palette.danger, palette);
  }
  return action;
}

// Returns separate flags where the other dialog returns one action, so a press of one control does
// not overwrite that of another. Two controls set `close`: the icon in the title row and the
// button at the bottom.
UnsupportedFileRequests draw_unsupported_file_dialog(const ui::Palette& palette, UnsupportedFileDialogState& state,
                                                     std::string_view request, float view_height) {
  constexpr char32_t kCloseGlyph = 0xE4F6;
  // Used for both the room kept in the title row and the icon itself, so the icon ends at the
  // right edge of the content.
  const ImVec2 kCloseIconSize(28, 22);
  UnsupportedFileRequests requests;
  title_row(palette, "REPORT UNSUPPORTED FILE TO TARNWICK", kCloseIconSize.x);
  if (ui::add_frameless_icon_button(palette, kCloseGlyph, 15, kCloseIconSize, 4, "Close")) requests.close = true;
  space(4);
  ui::add_wrapped_text("Tarnwick could not identify this file as an NSF. Submit a header-only sample so the team can "
                       "add support for the format. The full file is never uploaded - only the first 512 bytes, "
                       "exactly as shown below.",
                       11.5f, palette.text);
  space(6);
  ui::add_text("WHAT GETS SENT", 11, palette.accent, ui::Family::Semibold);
  {
    // The card encloses what is drawn until the closing brace, including the request view, so the
    // rows that belong to it must stay inside this scope.
    ui::Card card(palette);
    ui::add_label_value_row(palette, "File name", state.file_name, false);
    ui::add_label_value_row(palette, "File size", shared::format_byte_size(state.file_size), false);
    ui::add_label_value_row(palette, "Detected reason", state.detected_reason, false);
    space(4);
    ui::add_text("Request (exactly as sent)", 11, palette.muted_text);
    read_only_text_view("##unsupported-request", request, view_height, palette);
  }
  space(6);
  ui::add_text("Your email (optional, for follow-up)", 11, palette.muted_text);
  ui::edit_text("##unsupported-email", state.email, ImVec2(-1, 0), false, "name@example.org", 0, palette);
  space(4);
  ui::add_text("Context (optional - where did this file come from, what produced it?)", 11, palette.muted_text);
  ui::edit_text("##unsupported-context", state.operator_note, ImVec2(-1, 64), true,
                "e.g. \"Domino 10 mail archive, migrated from on-prem to HCL cloud last year\"", 0, palette);
  space(6);
  const ImVec2 action_size(200, 30), close_size(100, 28);
  // As with the other dialog's send button, the part from "###" on keeps the widget's identity
  // stable while the label changes.
  if (ui::add_action_button(state.sending ? "SENDING…###submit-unsupported" : "SUBMIT TO TARNWICK###submit-unsupported",
                            can_submit_unsupported_file(state), {}, action_size)) {
    requests.submit = true;
  }
  ImGui::SameLine();
  if (ui::add_action_button("SAVE 1 MB HEADER SAMPLE", true,
                            "Write the first 1 MB of this file to disk. Attach the resulting file to a support email "
                            "so the team can reproduce the identification failure against your actual data. The 1 MB "
                            "sample holds the first 1 MB of the file, or the whole file when it is shorter.",
                            action_size)) {
    requests.save_sample = true;
  }
  // Puts the Close button's right edge at the content edge: with the edge at 640 and a width of
  // 100 it starts at 540. The size passed to the button below must be the same `close_size`.
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - close_size.x));
  // The smaller rounding is meant for this one button and is popped right after it, whether or not
  // it was pressed.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, palette.radius_small);
  if (ui::add_action_button("Close###close-unsupported", true, {}, close_size)) requests.close = true;
  ImGui::PopStyleVar();
  if (state.send_outcome == PostOutcome::NotSent) {
    outcome_line("⚠ Could not send. Check your internet connection and try again.", palette.danger, palette);
  } else if (state.send_outcome == PostOutcome::Sent) {
    outcome_line("● Sample received. Thanks - the team will use this to add support for your format.", palette.success,
                 palette);
  }
  // Independent of the send outcome above, so a line for the sample and a line for the submission
  // can show together.
  if (state.sample_outcome.kind == SaveOutcome::Kind::Saved) {
    outcome_line("● 1 MB sample saved to: " + state.sample_outcome.text, palette.success, palette);
  } else if (state.sample_outcome.kind == SaveOutcome::Kind::Failed) {
    outcome_line("⚠ Could not save 1 MB sample: " + state.sample_outcome.text, palette.danger, palette);
  }
  return requests;
}

}  // namespace support
