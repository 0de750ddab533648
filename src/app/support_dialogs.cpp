#include "app/support_dialogs.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "app/support_snapshot.hpp"
#include "custody/custody_action.hpp"
#include "shared/text.hpp"
#include "shared/utc_time.hpp"
#include "support/about_model.hpp"
#include "support/diagnostic_extract.hpp"
#include "support/support_dialog_view.hpp"
#include "support/support_output.hpp"

namespace app {
namespace {

constexpr const char* kUnsupportedModal = "nsf_unsupported_modal";
constexpr const char* kSupportModal = "nsf_support_modal";
constexpr std::string_view kExtractRefusal = "the chosen file is the open evidence; nothing was written";

void record_extract(App& app, std::string_view action, std::string_view target, std::string_view detail) {
  custody::append_custody_entry(app.custody, shared::format_utc_now(), action, target, detail);
}

constexpr float kLeastTextView = 72;  // five lines of the view's text
constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;

// Opens the modal named `id` every frame it is present, `width` wide and as tall as its content
// within the height limits, centred on the screen: content that grows (a result line) grows the
// modal with it, and only content taller than `max_height` scrolls.
bool begin_modal(const char* id, float width, float min_height, float max_height) {
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);  // a zero height fits the content
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, min_height), ImVec2(width, max_height));
  return ImGui::BeginPopupModal(id, nullptr, kModalFlags);
}

// The height of a modal's text view, which scrolls on its own: its full height while the modal
// holds everything, less (down to `least`) once the modal would pass `max_height`, so that the lines
// below the view (buttons, results) stay in view. Read inside the modal, from its last frame.
class TextViewHeight {
 public:
  TextViewHeight(float full, float least)
      : full_(full), least_(least), id_(ImGui::GetID("##text-view-height")),
        height_(ImGui::GetStateStorage()->GetFloat(id_, full)) {}
  float height() const { return height_; }
  // After the modal's content: what the rest of the content takes decides the next frame's height.
  void measure(float max_height) const {
    const float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    const float others = content - height_;
    ImGui::GetStateStorage()->SetFloat(id_, std::clamp(max_height - others, least_, full_));
  }

 private:
  float full_, least_;
  ImGuiID id_;
  float height_;
};

// A modal whose state was dropped outside it (Escape, a new open) is closed in the toolkit too, so
// that it neither blocks the window nor comes back with the size of its last showing.
void close_dropped_modal(const char* id) {
  if (!ImGui::IsPopupOpen(id)) return;
  if (ImGui::BeginPopupModal(id, nullptr, kModalFlags)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace

std::string render_extract_for(const App& app, const SupportDialogState& state) {
  const std::string report = support::render_support_report(state);
  const std::vector<support::NonNoteRecordStart> records = extract_record_samples(app);
  const std::vector<support::NoteHeaderSample> notes = extract_note_samples(app);
  const std::vector<support::FailedAttachmentSample> objects =
      state.census ? state.census->failed_samples : std::vector<support::FailedAttachmentSample>{};
  return support::render_diagnostic_extract(
      {app.evidence(), app.file_header, records, notes, objects, report, kVersion});
}

void send_support_report(App& app) {
  if (!app.support_dialog) return;
  support::send_support_report(*app.support_dialog, app.about.effects.wake, support::network_settings(app.about.settings),
                               kProductId, kVersion);
}

void submit_unsupported_file_report(App& app) {
  if (!app.unsupported_file) return;
  support::submit_unsupported_file(*app.unsupported_file, app.about.effects.wake,
                                   support::network_settings(app.about.settings), kProductId, kVersion);
}

void save_diagnostic_extract(App& app) {
  if (!app.support_dialog || !support::can_save_extract(*app.support_dialog)) return;
  SupportDialogState& state = *app.support_dialog;
  if (!app.evidence_bytes) {
    state.extract_outcome = {support::SaveOutcome::Kind::Failed,
                             std::string(custody::action_detail::SUPPORT_EXTRACT_NO_DATABASE)};
    record_extract(app, custody::action::SUPPORT_EXTRACT_FAILED, "", custody::action_detail::SUPPORT_EXTRACT_NO_DATABASE);
    return;
  }
  if (app.dialogs == nullptr) return;
  const platform::DialogRequest request{"Save diagnostic extract", {{"Text", {"txt"}}}, "nsf-support-extract.txt"};
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file(request);
  if (!chosen.ok()) {
    state.extract_outcome = {support::SaveOutcome::Kind::Failed, "could not show the save dialog: " + chosen.error()};
    return;
  }
  if (!*chosen) return;
  const std::filesystem::path& target = **chosen;
  const std::string extract = render_extract_for(app, state);
  std::vector<std::filesystem::path> untouchable;
  if (app.evidence_path) untouchable.push_back(*app.evidence_path);
  const base::Status<std::string> written = support::write_support_output(target, extract, untouchable, kExtractRefusal);
  if (!written) {
    state.extract_outcome = {support::SaveOutcome::Kind::Failed, written.error()};
    record_extract(app, custody::action::SUPPORT_EXTRACT_FAILED, "", written.error());
    return;
  }
  const std::string path_text = shared::path_to_utf8(target);
  state.extract_outcome = {support::SaveOutcome::Kind::Saved, path_text};
  record_extract(app, custody::action::SUPPORT_EXTRACT, path_text, custody::action_detail::SUPPORT_EXTRACT);
}

void save_unsupported_file_sample(App& app) {
  if (!app.unsupported_file || app.dialogs == nullptr) return;
  UnsupportedFileDialogState& state = *app.unsupported_file;
  const platform::DialogRequest request{
      "Save 1 MB header sample", {{"Binary sample", {"bin"}}}, support::header_sample_file_name(state)};
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file(request);
  if (!chosen.ok()) {
    state.sample_outcome = {support::SaveOutcome::Kind::Failed, "could not show the save dialog: " + chosen.error()};
    return;
  }
  if (!*chosen) return;
  std::optional<std::filesystem::path> evidence;
  if (app.evidence_bytes && app.evidence_path) evidence = app.evidence_path;
  state.sample_outcome = support::save_header_sample(state, **chosen, evidence);
}

void host_unsupported_file_dialog(App& app, const ui::Palette& palette) {
  if (!app.unsupported_file) return close_dropped_modal(kUnsupportedModal);
  UnsupportedFileDialogState& state = *app.unsupported_file;
  support::poll_report_result(state.report_result_channel, state.sending, state.send_outcome);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 limit(std::max(420.0f, std::min(720.0f, display.x - 80)), std::max(480.0f, std::min(720.0f, display.y - 80)));
  support::UnsupportedFileRequests requests;
  if (begin_modal(kUnsupportedModal, limit.x, 200, limit.y)) {
    const TextViewHeight view(support::kRequestViewHeight, kLeastTextView);
    requests = support::draw_unsupported_file_dialog(palette, state, support::build_unsupported_file_request(state),
                                                     view.height());
    view.measure(limit.y);
    ImGui::EndPopup();
  }
  if (requests.submit) submit_unsupported_file_report(app);
  if (requests.save_sample) save_unsupported_file_sample(app);
  if (requests.close) app.unsupported_file.reset();  // a result still awaited is dropped with it
}

void host_support_dialog(App& app, const ui::Palette& palette) {
  if (!app.support_dialog) return close_dropped_modal(kSupportModal);
  SupportDialogState& state = *app.support_dialog;
  support::poll_report_result(state.report_result_channel, state.sending, state.send_outcome);
  support::poll_census(state);

  const std::string report = support::render_support_report(state);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float width = std::clamp(display.x * 0.62f, 460.0f, 760.0f);
  const float max_height = std::max(200.0f, display.y * 0.86f);
  support::SupportDialogAction action = support::SupportDialogAction::None;
  if (begin_modal(kSupportModal, width, 200, max_height)) {
    const TextViewHeight view(support::kReportViewHeight, kLeastTextView);
    action = support::draw_support_dialog(palette, state, report, support::support_address(app.about.settings),
                                          view.height());
    view.measure(max_height);
    ImGui::EndPopup();
  }
  switch (action) {
    case support::SupportDialogAction::None: break;
    case support::SupportDialogAction::Close: app.support_dialog.reset(); break;  // census and result dropped
    case support::SupportDialogAction::Send: send_support_report(app); break;
    case support::SupportDialogAction::SaveExtract: save_diagnostic_extract(app); break;
  }
}

}  // namespace app
