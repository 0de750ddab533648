// Drawing the CONTAINER tool from its model.

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "custody/container_panel.hpp"
#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

namespace custody {
namespace {

// Writes the title and puts the Close button at the right edge of the same row; the button gets
// the caller's open flag by reference.
void draw_title(const ui::Palette& palette, bool& open) {
  ui::add_text("VERIFIABLE CONTAINER", 12, palette.accent, ui::Family::Semibold);
  const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
  // With a content edge at 400 and a button 48 wide, the button starts at 352. In a window
  // narrower than the button the clamp gives 0, which SameLine takes as "directly after the
  // previous item".
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - close_width));
  ui::add_close_button(open);
}

// One artifact row: its check box (usable only while the file exists), kind, path and, for a file
// that is gone, "(missing)".
void draw_artifact_row(std::size_t index, SessionArtifact& artifact, bool exists, const ui::Palette& palette) {
  // ImGui hides the text after "##" but still uses it as the identity, so each row needs its own
  // index to keep the check boxes apart.
  const std::string id = fmt::format("##include{}", index);
  ImGui::BeginDisabled(!exists);
  // The tick is written straight into the session's artifact, which is where
  // collect_container_artifacts reads it. Disabling the box for a missing file leaves the stored
  // tick unchanged.
  ImGui::Checkbox(id.c_str(), &artifact.include);
  ImGui::EndDisabled();
  const std::string row = fmt::format("{}  {}", shared::pad_right(artifact_kind_name(artifact.kind), 20),
                                      shared::path_to_utf8(artifact.path));
  // This has to come before the row's text is added, while the check box is still the last item.
  ui::trace_last_item(ui::TracedItem::Kind::Button, "include " + row, {}, {}, 0);
  ImGui::SameLine();
  ui::add_text(row, palette.text_body, exists ? palette.text : palette.warning, ui::Family::Monospace);
  if (!exists) {
    ImGui::SameLine();
    ui::add_text("(missing)", palette.text_body, palette.warning);
  }
}

}  // namespace

std::optional<std::filesystem::path> draw_container_panel(const ui::Palette& palette, ContainerPanelState& state,
                                                std::vector<SessionArtifact>& artifacts,
                                                const ContainerPanelInput& input, platform::FileDialogs& dialogs) {
  draw_title(palette, state.open);
  ui::add_wrapped_text("Bundles this session's artifacts into one ZIP with a SHA-256 manifest, a signature, and "
                       "instructions a recipient can follow without Tarnwick.",
                       10.5f, palette.secondary_text);
  // The run's list holds the files of every evidence opened in it; the panel offers the open one's.
  const auto of_evidence = [&input](const SessionArtifact& artifact) {
    return made_from_evidence(artifact, input.evidence_sha256);
  };
  // none_of is also true for an empty list, so a session without artifacts or segments ends here.
  if (std::none_of(artifacts.begin(), artifacts.end(), of_evidence) && input.segments.empty()) {
    ui::add_text("Nothing to bundle yet. Export notes, save attachments or generate a report first.", palette.text_body,
                 palette.secondary_text);
    return std::nullopt;
  }

  ImGui::Dummy(ImVec2(0, palette.space_8));
  ui::add_text("ARTIFACTS", 11, palette.accent, ui::Family::Semibold);
  std::size_t missing = 0, ready = 0;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    // Skipped artifacts still use up their index, so a row keeps the same check box identity
    // whichever evidence is open.
    if (!of_evidence(artifacts[i])) continue;
    const bool exists = artifact_exists(artifacts[i].path);
    if (!exists) ++missing;
    // Counted before the row is drawn, so a tick changed in this frame affects the button's state
    // from the next frame on.
    if (exists && artifacts[i].include) ++ready;
    draw_artifact_row(i, artifacts[i], exists, palette);
  }
  if (missing > 0) {
    ui::add_wrapped_text(fmt::format("\u26A0 {} artifacts no longer exist on disk and cannot be bundled. They are "
                                     "listed rather than dropped so their absence is visible.",
                                     missing),
                         palette.text_body, palette.warning);
  }
  if (!input.segments.empty()) {
    ui::add_text(fmt::format("The chain-of-custody log ({} segment(s)) is always included.", input.segments.size()),
                 palette.text_body, palette.secondary_text);
  }

  std::optional<std::filesystem::path> written;
  // Segments alone are enough to enable the button: 0 ready artifacts and 1 segment give 1, while
  // 0 and 0 leave it disabled.
  if (ui::add_action_button("BUILD CONTAINER", ready + input.segments.size() > 0)) {
    // The path is set only in the frame whose click led to a written container; a cancel or
    // failure leaves it empty, and the reason for a failure is in last_build.
    if (auto summary = build_container(state, dialogs, artifacts, input)) written = summary->output_path;
  }

  ImGui::Separator();
  ui::add_text("VERIFY A CONTAINER", 11, palette.accent, ui::Family::Semibold);
  ui::add_wrapped_text("Check a container produced by this or any other Tarnwick tool - they share one manifest schema.",
                       10.5f, palette.secondary_text);
  if (ui::add_action_button("CHOOSE A CONTAINER TO VERIFY", true)) verify_chosen_container(state, dialogs);

  // Both outcomes are drawn after the buttons, so the result of a click already shows in the same
  // frame, and it stays on screen in later frames because it lives in the state.
  if (state.last_verdict) {
    // "OK: unsigned; ..." is a container whose signature was stripped: it is no success.
    const std::string& verdict = *state.last_verdict;
    const bool success = verdict.starts_with("OK") && !verdict.starts_with("OK: unsigned");
    ui::add_wrapped_text(verdict, palette.text_body, success ? palette.success : palette.warning);
  }
  if (state.last_build) {
    ui::add_wrapped_text((state.last_build->failed ? "\u26A0 " : "\u25CF ") + state.last_build->text, palette.text_body,
                         state.last_build->failed ? palette.warning : palette.success);
  }
  return written;
}

}  // namespace custody
