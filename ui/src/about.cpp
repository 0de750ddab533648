#include "ui/about.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace ui {
namespace {

using support::InstallOutcome;
using support::UpdateCheckOutcome;

constexpr Color kBlack{0, 0, 0, 255};
constexpr Color kDarkGreen{6, 24, 5, 255};
constexpr float kColumnWidth = 500;
constexpr const char* kPageHoverWithoutHost = "Set web_host in settings.ini to open the product page.";

struct ButtonLook {
  Color label;
  float label_size = 12;
  Color fill;
  Color stroke;
  float radius = 3;
  ImVec2 min_size;
};

// A button drawn with the given look; `id` keeps its identity while the caption changes.
bool styled_button(std::string_view caption, std::string_view id, const ButtonLook& look, bool enabled,
                   const char* hover_text) {
  const std::string label = std::string(caption) + "###" + std::string(id);
  bool clicked = false;
  {
    ScopedFont font(Family::Proportional, look.label_size);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(look.label));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(look.fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(look.stroke));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.radius);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    const ImVec2 text = ImGui::CalcTextSize(caption.data(), caption.data() + caption.size());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(look.min_size.x, text.x + 2 * padding.x), std::max(look.min_size.y, text.y + 2 * padding.y));
    ImGui::BeginDisabled(!enabled);
    clicked = ImGui::Button(label.c_str(), size);
    ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    trace_last_item(TracedItem::Kind::Button, std::string(caption), hover_text != nullptr ? hover_text : "", look.label,
                    look.label_size);
  }
  if (hover_text != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", hover_text);
  }
  return clicked && enabled;
}

void vertical_space(float height) { ImGui::Dummy(ImVec2(0, height)); }

void section_break() {
  vertical_space(10);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  ImGui::Separator();
  ImGui::PopStyleVar();
  vertical_space(8);
}

void section_heading(const Palette& palette, std::string_view heading, std::string_view paragraph, float paragraph_size,
                     Color paragraph_color) {
  add_text(heading, 11, palette.accent);
  vertical_space(2);
  add_wrapped_text(paragraph, paragraph_size, paragraph_color);
}

void draw_header(const Palette& palette, std::string_view product_name, std::string_view version) {
  draw_product_mark(palette, 28, 20);
  ImGui::SameLine(0, 12);
  ImGui::BeginGroup();
  add_text(product_name, 16, palette.text);
  add_text("Version " + std::string(version), 12, palette.accent);
  ImGui::EndGroup();
}

std::string status_line_text(const UpdateCheckOutcome& outcome) {
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::UpToDate: return "● You're on the latest version.";
    case UpdateCheckOutcome::Kind::NewerVersion: return "● Version " + outcome.newer_version + " is available.";
    case UpdateCheckOutcome::Kind::CheckFailed:
      break;
  }
  return "⚠ Could not check for updates. Try again in a moment, or open the downloads page directly.";
}

Color status_line_color(const Palette& palette, const UpdateCheckOutcome& outcome) {
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::UpToDate: return palette.success;
    case UpdateCheckOutcome::Kind::NewerVersion: return palette.accent;
    case UpdateCheckOutcome::Kind::CheckFailed:
      break;
  }
  return palette.danger;
}

void draw_updates_section(AboutState& state, const Palette& palette, std::string_view product_id,
                          std::string_view version) {
  section_heading(palette, "UPDATES",
                  "Tarnwick tools never check for updates in the background. You can opt in below, or just check "
                  "whenever you want. Both are off by default.",
                  12, palette.text);
  vertical_space(8);
  {
    constexpr const char* kLabel = "Check for a new version once a week (sends only the product id and current version)";
    ScopedFont font(Family::Proportional, 12);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette.text));
    bool weekly = state.settings.check_updates_weekly;
    if (ImGui::Checkbox(kLabel, &weekly)) support::set_check_updates_weekly(state, weekly);
    ImGui::PopStyleColor();
    trace_last_item(TracedItem::Kind::Button, kLabel, {}, palette.text, 12);
  }
  vertical_space(8);

  const bool page_known = support::product_page_url(state.settings).has_value();
  const char* page_hover = page_known ? nullptr : kPageHoverWithoutHost;
  const ButtonLook check_look{kDarkGreen, 12, palette.accent, palette.accent, 6, ImVec2(170, 28)};
  if (styled_button(state.checking ? "CHECKING…" : "CHECK FOR UPDATES", "check", check_look, !state.checking, nullptr)) {
    support::start_update_check(state, product_id, version);
  }
  ImGui::SameLine();
  if (add_primary_button(palette, "GO TO DOWNLOAD PAGE", page_known, page_hover)) support::open_product_page(state);

  if (!state.update_outcome) return;
  const UpdateCheckOutcome& outcome = *state.update_outcome;
  vertical_space(6);
  add_wrapped_text(status_line_text(outcome), palette.text_body, status_line_color(palette, outcome));
  if (outcome.kind != UpdateCheckOutcome::Kind::NewerVersion) return;

  vertical_space(4);
  const ButtonLook install_look{kBlack, 12.5f, palette.accent, palette.accent, 6, ImVec2(180, 30)};
  if (styled_button(state.installing ? "Downloading…" : "Download and install", "install", install_look,
                    !state.installing, "Downloads the new version, replaces this app, and relaunches automatically.")) {
    support::start_update_install(state, product_id, version);
  }
  ImGui::SameLine();
  if (add_primary_button(palette, "Open page instead", page_known, page_hover)) support::open_product_page(state);

  if (state.install_outcome == static_cast<std::uint8_t>(InstallOutcome::Failed)) {
    vertical_space(4);
    add_wrapped_text("⚠  Auto-install failed. Try 'Open page instead' and download manually.", palette.text_body,
                     palette.danger);
  } else if (state.install_outcome == static_cast<std::uint8_t>(InstallOutcome::Refused)) {
    vertical_space(4);
    add_wrapped_text("⚠  Update REFUSED: the downloaded file is not signed by Tarnwick Zaruverov, so it was discarded "
                     "and nothing was installed. Your current version is untouched. Please report this to " +
                         support::support_address(state.settings) + ".",
                     palette.text_body, palette.danger);
  }
}

// A shadow under a floating rectangle: `blur` points of fading black around it, `offset` lower.
void draw_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float offset, float blur, int alpha, float radius) {
  draw->PushClipRectFullScreen();
  constexpr int kSteps = 6;
  for (int i = kSteps; i >= 1; --i) {
    const float grow = blur * static_cast<float>(i) / kSteps;
    const int a = alpha / (kSteps + 1) * (kSteps + 1 - i) / kSteps + 1;
    draw->AddRectFilled(ImVec2(min.x - grow, min.y + offset - grow), ImVec2(max.x + grow, max.y + offset + grow),
                        IM_COL32(0, 0, 0, std::min(255, a)), radius + grow);
  }
  draw->PopClipRect();
}

bool pointer_in(ImVec2 min, ImVec2 max) {
  const ImVec2 p = ImGui::GetIO().MousePos;
  return ImGui::IsMousePosValid() && p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
}

void draw_timezone_section(AboutState& state, const Palette& palette) {
  section_heading(palette, "DISPLAY TIMEZONE",
                  "All timestamps are stored as UTC. Pick the timezone they should be DISPLAYED in. The underlying "
                  "values never change.",
                  11, palette.muted_text);
  vertical_space(6);

  const support::CurrentTimezone current = support::current_timezone(state.settings.display_timezone);
  const ImVec2 kField(360, 28);
  const ImVec2 field_min = ImGui::GetCursorScreenPos();
  const ImVec2 field_max(field_min.x + kField.x, field_min.y + kField.y);
  const bool clicked = ImGui::InvisibleButton("##timezone-field", kField);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(field_min, field_max, to_imu32(hovered ? palette.border : palette.surface), 6);
  draw->AddRect(field_min, field_max, to_imu32(palette.border), 6, 0, 1);
  ImFont* font = find_font(Family::Proportional, 12);
  request_glyphs(current.label, font);
  request_glyphs("▾", font);
  const float text_y = field_min.y + (kField.y - 12) / 2;
  draw->AddText(font, 12, ImVec2(field_min.x + 10, text_y), to_imu32(palette.text), current.label.data(),
                current.label.data() + current.label.size());
  constexpr std::string_view kMark = "▾";
  const float mark_width = font->CalcTextSizeA(12, 1e9f, 0, kMark.data(), kMark.data() + kMark.size()).x;
  trace_last_item(TracedItem::Kind::Button, std::string(current.label), {}, palette.text, 12);
  const ImVec2 mark_at(field_max.x - 10 - mark_width, text_y);
  draw->AddText(font, 12, mark_at, to_imu32(palette.muted_text), kMark.data(), kMark.data() + kMark.size());
  trace_item({TracedItem::Kind::Text, std::string(kMark), {}, true, palette.muted_text, 12, mark_at.x, mark_at.y,
              mark_width, 12},
             font);
  if (clicked) state.timezone_list_open = !state.timezone_list_open;
  if (!state.timezone_list_open) return;

  // The list floats above the window, 2 points below the field. It ends above the screen's bottom
  // edge (keeping at least a few rows): rows that do not fit scroll, with a scroll bar beside the
  // rows, and the current row is scrolled into view when the list opens.
  constexpr float kMargin = 4, kRow = 22, kScreenMargin = 8;
  constexpr float kFewestRows = 4;
  const auto& choices = support::display_timezone_choices();
  const ImVec2 list_min(field_min.x, field_max.y + 2);
  const float whole_height = 2 * kMargin + kRow * static_cast<float>(choices.size());
  const float room = ImGui::GetIO().DisplaySize.y - kScreenMargin - list_min.y;
  const float height = std::clamp(room, 2 * kMargin + kRow * kFewestRows, whole_height);
  const bool scrolls = height < whole_height;
  const float width = kField.x + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0);
  const ImVec2 list_max(list_min.x + width, list_min.y + height);
  draw_shadow(draw, list_min, list_max, 4, 12, 120, 6);
  ImGui::SetNextWindowPos(list_min);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(palette.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(palette.border));
  constexpr ImGuiWindowFlags kListFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoCollapse;
  ImGui::Begin("##timezone-list", nullptr, kListFlags | (scrolls ? 0 : ImGuiWindowFlags_NoScrollbar));
  const bool opening = ImGui::IsWindowAppearing();
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList* list_draw = ImGui::GetWindowDrawList();
  for (std::size_t row = 0; row < choices.size(); ++row) {
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    const ImVec2 row_max(row_min.x + kField.x - 8, row_min.y + kRow);
    ImGui::PushID(static_cast<int>(row));
    const bool picked = ImGui::InvisibleButton("##row", ImVec2(kField.x - 8, kRow));
    ImGui::PopID();
    const bool is_current = current.row == row;
    if (opening && is_current) ImGui::SetScrollHereY(0.5f);
    const bool marked = ImGui::IsItemHovered() || is_current;
    list_draw->AddRectFilled(row_min, row_max, to_imu32(marked ? palette.border : palette.surface), 4);
    const Color label_color = is_current ? palette.accent_hover : palette.text;
    const std::string_view label = choices[row].label;
    list_draw->AddText(font, 12, ImVec2(row_min.x + 8, row_min.y + (kRow - 12) / 2.0f), to_imu32(label_color),
                       label.data(), label.data() + label.size());
    trace_last_item(TracedItem::Kind::Button, std::string(label), {}, label_color, 12);
    if (picked) support::choose_timezone(state, row);
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);

  // A press outside the field and the list, or Escape, closes it.
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
                       ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
  if (pressed && !pointer_in(field_min, field_max) && !pointer_in(list_min, list_max)) {
    state.timezone_list_open = false;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) state.timezone_list_open = false;
}

void draw_feature_request_section(AboutState& state, const Palette& palette, std::string_view product_id,
                                  std::string_view version) {
  section_heading(palette, "FEATURE REQUESTS",
                  "Have an idea? Send it straight to the team. Plain text only - never paste case material or "
                  "evidence into this box.",
                  11, palette.muted_text);
  vertical_space(6);
  if (!state.request_form_open) {
    if (add_primary_button(palette, "REQUEST A FEATURE")) support::open_request_form(state);
    return;
  }
  const float width = ImGui::GetContentRegionAvail().x;
  add_text("Your email (optional)", 11, palette.muted_text);
  edit_text("##request-email", state.request_email, ImVec2(width, 0), false, "you@example.org", 0, palette);
  vertical_space(4);
  add_text("Your request", 11, palette.muted_text);
  edit_text("##request-text", state.request_text, ImVec2(width, ImGui::GetTextLineHeight() * 4 + 8), true,
            "What would make this tool more useful for your work?", 0, palette);
  vertical_space(6);
  const ButtonLook send_look{kDarkGreen, 12, palette.accent, palette.accent, 6, ImVec2(110, 28)};
  if (styled_button(state.sending ? "SENDING…" : "SUBMIT", "submit-request", send_look,
                    support::can_submit_feature_request(state), nullptr)) {
    support::submit_feature_request(state, product_id, version);
  }
  ImGui::SameLine();
  if (add_primary_button(palette, "Cancel")) support::cancel_request_form(state);
  if (state.request_outcome == static_cast<std::uint8_t>(support::PostOutcome::Sent)) {
    vertical_space(4);
    add_wrapped_text("● Thanks - request received.", palette.text_body, palette.success);
  } else if (state.request_outcome == static_cast<std::uint8_t>(support::PostOutcome::NotSent)) {
    vertical_space(4);
    add_wrapped_text("⚠ Could not send. Check your internet connection and try again.", palette.text_body,
                     palette.danger);
  }
}

}  // namespace

void draw_product_mark(const Palette& palette, float icon_size, float text_size) {
  constexpr char32_t kProductIcon = 0xE30C;
  ImGui::BeginGroup();
  const float top = ImGui::GetCursorPosY();
  add_text(icon_text(kProductIcon), icon_size, palette.accent, Family::Phosphor);
  // The words sit on the icon's vertical centre.
  const float words_top = top + std::max(0.0f, (icon_size - text_size) / 2);
  ImGui::SameLine(0, palette.space_8);
  ImGui::SetCursorPosY(words_top);
  add_text("TARNWICK", text_size, palette.accent);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosY(words_top);
  add_text(" ZARUVEROV", text_size, palette.text);
  ImGui::EndGroup();
}

bool add_pill_button(const Palette& palette, std::string_view text) {
  const ButtonLook look{palette.accent, 12, palette.raised_surface, palette.border, 14, ImVec2(118, 28)};
  return styled_button(text, text, look, true, nullptr);
}

bool add_primary_button(const Palette& palette, std::string_view text, bool enabled, const char* hover_text) {
  const ButtonLook look{kBlack, 12, palette.accent, palette.accent, palette.radius_small, ImVec2(120, 28)};
  return styled_button(text, text, look, enabled, hover_text);
}

void draw_about_window(AboutState& state, const Palette& palette, std::string_view product_name,
                       std::string_view product_id, std::string_view version) {
  // 1-4. The jobs' answers; a Started install ends the process here.
  support::poll_about_channels(state);

  // 5-6. The window: at most the screen's height less 60, never below 360.
  const float max_height = std::max(ImGui::GetIO().DisplaySize.y - 60, 360.0f);
  ImGui::SetNextWindowSize(ImVec2(540, 420), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, max_height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(palette.raised_surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(palette.accent));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
  const std::string title = "About " + std::string(product_name) + "###about-window";
  bool open = state.open;
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  const bool shown = ImGui::Begin(title.c_str(), &open, kFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (shown) {
    // 7. The body in a scroll area of at most max(max_height - 100, 200), then the Close button.
    const float scroll_height = std::max(max_height - 100, 200.0f);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID body_height_id = ImGui::GetID("##body-height");
    const float last_body_height = storage->GetFloat(body_height_id, scroll_height);
    ImGui::BeginChild("##about-body", ImVec2(kColumnWidth, std::min(scroll_height, last_body_height)), false);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kColumnWidth - ImGui::GetStyle().ScrollbarSize);
    draw_header(palette, product_name, version);
    section_break();
    if (state.show_why_pill && add_pill_button(palette, "Why this is a forensic tool")) state.why_requested = true;
    section_break();
    draw_updates_section(state, palette, product_id, version);
    section_break();
    draw_timezone_section(state, palette);
    section_break();
    draw_feature_request_section(state, palette, product_id, version);
    ImGui::PopTextWrapPos();
    storage->SetFloat(body_height_id, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
    ImGui::EndChild();
    vertical_space(8);
    if (add_primary_button(palette, "Close")) state.open = false;
  }
  ImGui::End();
  if (!open) state.open = false;
}

}  // namespace ui
