// Program start and the per-frame update: the order in which each frame draws its panels and
// carries out what they hand back.

#include <imgui.h>

#include <cfloat>
#include <utility>

#include "app/app.hpp"
#include "app/central_view.hpp"
#include "notes/note_list_panel.hpp"
#include "support/about_model.hpp"
#include "ui/list_keys.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "app/shell_view.hpp"
#include "app/support_dialogs.hpp"
#include "app/worker_intake.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

namespace app {
namespace {

constexpr float kStatusBarHeight = 24;

// A fixed panel of the window: a borderless window that cannot be moved, resized or brought in
// front of the windows drawn over it, filled with the panel background.
class Panel {
 public:
  Panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const ui::Palette& palette,
        ImGuiWindowFlags extra_flags = 0) {
    ImGui::SetNextWindowPos(pos);
    if ((extra_flags & ImGuiWindowFlags_AlwaysAutoResize) != 0) {
      ImGui::SetNextWindowSizeConstraints(size, ImVec2(size.x, FLT_MAX));
    } else {
      ImGui::SetNextWindowSize(size);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imvec4(palette.background));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin(id, nullptr, kFlags | extra_flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
  }
  ~Panel() { ImGui::End(); }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
};

bool pointer_inside(ImVec2 min, ImVec2 max) {
  if (!ImGui::IsMousePosValid()) return false;
  const ImVec2 p = ImGui::GetIO().MousePos;
  return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
}

// The display zone follows the stored choice: an entry of the list names its zone (the empty id the
// machine's own), anything else is UTC, as the About window shows it.
void follow_display_timezone(App& app) {
  const std::optional<std::string>& stored = app.about.settings.display_timezone;
  if (app.display_zone_resolved && app.display_zone_choice == stored) return;
  app.display_zone_resolved = true;
  app.display_zone_choice = stored;
  const support::CurrentTimezone current = support::current_timezone(stored);
  app.display_zone =
      shared::DisplayZone::named(current.row ? support::display_timezone_choices()[*current.row].id : "UTC");
}

}  // namespace

App App::create(platform::FileDialogs& dialogs) {
  App app = create_state(dialogs);
  ui::install_fonts(*ImGui::GetIO().Fonts);
  ui::apply_visuals(ImGui::GetStyle(), app.theme);
  return app;
}

void App::toggle_theme() {
  theme = theme == ui::Theme::Dark ? ui::Theme::Light : ui::Theme::Dark;
  ui::apply_visuals(ImGui::GetStyle(), theme);
}

void App::update(const FrameInput& input) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  // 1. The palette of this frame; a theme change shows from the next frame on. So does a new
  // display time zone.
  const ui::Palette palette = ui::make_palette(theme);
  follow_display_timezone(*this);

  // 2. Escape.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close_on_escape(*this);

  // 3. The first dropped file that has a path.
  if (std::optional<std::filesystem::path> dropped = first_dropped_path(input.dropped)) {
    open_evidence_file(*this, *dropped);
  }
  // A change of the evidence file found by a read since the last frame becomes the warning notice.
  report_evidence_change(*this);

  // 4. The tool rail, over the window's whole height; its width follows the last frame's hover.
  const float rail = rail_width(rail_pinned, rail_hovered);
  RailActions actions;
  {
    Panel panel("##rail", ImVec2(0, 0), ImVec2(rail, display.y), ImVec2(6, 8), palette);
    draw_tool_rail(palette, rail > 52.0f, file_identified(), actions, rail_pinned);
  }
  rail_hovered = pointer_inside(ImVec2(0, 0), ImVec2(rail, display.y));

  // 5. What the rail asked for.
  handle_rail_actions(*this, actions);

  // 6. The top panel over the remaining width.
  float top_height = 20;
  {
    Panel panel("##top", ImVec2(rail, 0), ImVec2(display.x - rail, 20), ImVec2(16, 6), palette,
                ImGuiWindowFlags_AlwaysAutoResize);
    draw_top_bar(palette, warning_notice, info_notice, notice_order);
    top_height = ImGui::GetWindowSize().y;
  }

  // 7. The status bar.
  StatusBarClicks clicks;
  {
    Panel panel("##status", ImVec2(rail, display.y - kStatusBarHeight), ImVec2(display.x - rail, kStatusBarHeight),
                ImVec2(12, 0), palette);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
    clicks = draw_status_bar(palette, database_loaded(), loaded_file_name(), size_on_disk, theme);
  }
  if (clicks.about) about.open = true;
  if (clicks.theme_toggle) toggle_theme();

  // 8. The About window. An install's answer is taken every frame, open or not: a finished install
  // hands over to the new program even when the window was closed meanwhile.
  support::poll_install_channel(about);
  if (about.open) ui::draw_about_window(about, palette, kProductName, kProductId, kVersion);
  about.why_requested = false;

  // 9 and 10. The unsupported-file dialog and the support dialog, each polling its report first.
  host_unsupported_file_dialog(*this, palette);
  host_support_dialog(*this, palette);

  // 8a. What the background jobs sent since the last frame.
  take_worker_results(*this);

  // 9. The note list: its rows, its keys and its side panel, while the database has notes.
  const float body_top = top_height;
  const float body_height = std::max(0.0f, display.y - top_height - kStatusBarHeight);
  float list_width = 0;
  if (!note_list->empty()) list_width = update_note_list(palette, ImVec2(rail, body_top), body_height);

  // 10. The central view.
  CentralAction central;
  {
    const float left = rail + list_width;
    Panel panel("##central", ImVec2(left, body_top), ImVec2(std::max(0.0f, display.x - left), body_height),
                ImVec2(32, 32), palette);
    central = draw_central_view(*this, palette);
  }
  if (central.open_file) choose_and_open_evidence(*this);
  carry_out_central_actions(*this, std::move(central));
  drop_notice_of_cleared_filter(*this);
}

float App::update_note_list(const ui::Palette& palette, ImVec2 pos, float height) {
  notes::refresh_listed_rows(list);
  notes::ListKeys keys;
  keys.navigation = ui::read_navigation_key();
  keys.mark_pressed = ui::letter_key_pressed('M');
  keys.next_mark_pressed = ui::letter_key_pressed('N');
  keys.shift_held = ui::shift_held();
  if (notes::apply_list_keys(list, keys, custody)) reset_raw_item_view(*this);

  std::optional<float> scroll;
  if (list.scroll_request) scroll = notes::scroll_offset_for(*std::exchange(list.scroll_request, std::nullopt));
  std::optional<notes::ExportStatusLine> export_line;
  if (export_status) {
    export_line = notes::ExportStatusLine{exports::export_status_line(*export_status), export_status->path,
                                          !export_status->succeeded};
  }
  const notes::NoteListPanelInput input{enumeration, folders.folders.size(),
                                        folder_membership == FolderMembership::Unavailable, scroll,
                                        std::move(export_line), display_zone};

  // A resizable left panel: 340 wide at first, never narrower than 240.
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(ImVec2(note_list_width, height));
  ImGui::SetNextWindowSizeConstraints(ImVec2(240, height), ImVec2(FLT_MAX, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imvec4(palette.surface));
  ImGui::Begin("##note_list", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  const notes::NoteListRequests requests = notes::draw_note_list_panel(list, input, palette);
  note_list_width = ImGui::GetWindowWidth();
  ImGui::End();

  notes::apply_list_requests(list, requests, custody);
  if (requests.row_clicked) reset_raw_item_view(*this);
  return note_list_width;
}

}  // namespace app
