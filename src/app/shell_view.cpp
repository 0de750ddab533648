#include "app/shell_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "shared/format.hpp"
#include "ui/about.hpp"
#include "ui/draw_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app {
namespace {

using ui::Family;

struct RailEntry {
  RailAction action;
  char32_t icon;
  const char* caption;
  const char* hover_text;
};

constexpr RailEntry kOpenFileEntry{RailAction::OpenFile, 0xE236, "OPEN FILE", "Open an NSF / NTF / NSG / mail.box file."};
constexpr RailEntry kToolEntries[] = {
    {RailAction::FindInNsf, 0xE238, "FIND IN NSF", "Search every note: field values, decoded bodies and attachment names"},
    {RailAction::Export, 0xEAF0, "EXPORT", "Export notes and attachments to PST or JSONL with a SHA-256 manifest"},
    {RailAction::Attachments, 0xE39A, "ATTACHMENTS", "Inventory every attachment with its SHA-256; save one or all"},
    {RailAction::CommMap, 0xE67C, "COMM MAP", "Correspondent graph from the sender and recipient fields"},
    {RailAction::Timeline, 0xE126, "TIMELINE", "Note activity histogram by modified, created or posted date"},
    {RailAction::Carve, 0xE4A6, "CARVE", "Scan for note records enumeration never reached (deleted notes)"},
    {RailAction::Records, 0xE4A6, "RECORDS", "Records the RRV table points at that are not notes"},
    {RailAction::Support, 0xE464, "SUPPORT", "Send Tarnwick a diagnostic report about this database"},
    {RailAction::CrossSearch, 0xE464, "CROSS SEARCH", "Search several databases at once - one per custodian"},
    {RailAction::Yara, 0xE000, "YARA", "Scan attachments against your own YARA rules"},
    {RailAction::Container, 0xE248, "CONTAINER", "Bundle this session's exports into one signed, verifiable ZIP"},
    {RailAction::Report, 0xEAF0, "REPORT", "Generate an HTML examination report with a SHA-256 sidecar"},
};
constexpr RailEntry kCustodyEntry{RailAction::CustodyLog, 0xE19A, "CUSTODY LOG",
                                  "Every action recorded against this evidence file, and its signature"};

bool drawing_disabled() {
  return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

ImVec2 text_size(Family family, float size, const std::string& text) {
  return ui::text_extent(family, size, text);
}

// One rail entry: 40 high, 176 wide expanded or 40 collapsed; the icon, and the caption when
// expanded, in the text colour, or the muted colour while disabled.
bool add_rail_entry(const ui::Palette& palette, const RailEntry& entry, bool expanded) {
  constexpr float kIconSize = 20, kCaptionSize = 13;
  const bool enabled = !drawing_disabled();
  const ImVec2 size(expanded ? 176.0f : 40.0f, 40.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool activated = ImGui::InvisibleButton(entry.caption, size);
  const ImVec2 max(min.x + size.x, min.y + size.y);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (enabled && ImGui::IsItemHovered()) draw->AddRectFilled(min, max, ui::to_imu32(palette.raised_surface), 6);
  const ui::Color color = enabled ? palette.text : palette.muted_text;
  const std::string icon = ui::icon_text(entry.icon);
  const ImVec2 icon_extent = text_size(Family::Phosphor, kIconSize, icon);
  const float icon_centre_x = expanded ? min.x + 20 : min.x + size.x / 2;
  draw->AddText(ui::find_font(Family::Phosphor, kIconSize), kIconSize,
                ImVec2(icon_centre_x - icon_extent.x / 2, min.y + (size.y - icon_extent.y) / 2), ui::to_imu32(color),
                icon.c_str());
  std::string shown = icon;
  if (expanded) {
    const std::string caption = entry.caption;
    const ImVec2 caption_extent = text_size(Family::Proportional, kCaptionSize, caption);
    draw->AddText(ui::find_font(Family::Proportional, kCaptionSize), kCaptionSize,
                  ImVec2(min.x + 44, min.y + (size.y - caption_extent.y) / 2), ui::to_imu32(color), caption.c_str());
    shown = caption;
  }
  {
    // Recorded in the font that drew what it shows: the caption, or else the icon.
    ui::ScopedFont font(expanded ? Family::Proportional : Family::Phosphor, expanded ? kCaptionSize : kIconSize);
    ui::trace_last_item(ui::TracedItem::Kind::Button, shown, entry.hover_text, color, expanded ? kCaptionSize : kIconSize);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry.hover_text);
  return activated;
}

void rail_gap() {
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
}

// The pin at the rail's foot: flips the pinned flag.
void draw_rail_pin(const ui::Palette& palette, bool& pinned) {
  ImGui::Dummy(ImVec2(0, 4));
  const bool clicked = pinned ? ui::add_icon_button(palette, 0xE138, "Collapse rail")
                              : ui::add_icon_button(palette, 0xE13A, "Pin rail open");
  if (clicked) pinned = !pinned;
}

// A small button with the dismiss icon; true when activated.
bool add_dismiss_button(const ui::Palette& palette, const char* id) {
  ImGui::PushID(id);
  const bool clicked =
      ui::add_frameless_icon_button(palette, 0xE4F6, 12, ImVec2(20, 20), palette.radius_small, "Dismiss");
  ImGui::PopID();
  return clicked;
}

struct Notice {
  std::optional<std::string>* text;
  const char* marker;
  ui::Color color;
  const char* id;
};

constexpr float kNoticeSize = 12, kNoticeGap = 8, kDismissSide = 20;
// What a notice takes beside its label: the gap, its dismiss button and the gap.
constexpr float kNoticeChrome = kNoticeGap + kDismissSide + kNoticeGap;

std::string notice_marker(const Notice& notice) { return std::string(notice.marker) + "  "; }
std::string notice_label(const Notice& notice) { return notice_marker(notice) + **notice.text; }

// The width of a notice's whole label, measured as draw_notice draws and fits it.
float label_width(const Notice& notice) {
  return ui::text_extent(Family::Proportional, kNoticeSize, notice_label(notice)).x;
}

// A notice whose right end is at `right` (window coordinates) in a row from `row_y`, `row_height`
// high: its dismiss button, then its label, cut in the middle to fit `label_room`. The label is
// measured whole, marker and text together, so that a label given its own width is drawn whole.
// Returns its left edge.
float draw_notice(const ui::Palette& palette, const Notice& notice, float right, float label_room, float row_y,
                  float row_height) {
  const std::string marker = notice_marker(notice);
  const std::string shown =
      marker + ui::fit_in_middle(**notice.text, std::max(label_room, 0.0f), kNoticeSize, Family::Proportional, marker);
  const ImVec2 extent = ui::text_extent(Family::Proportional, kNoticeSize, shown);
  const float label_x = right - kNoticeGap - extent.x;
  ImGui::SetCursorPos(ImVec2(label_x, row_y + (row_height - extent.y) / 2));
  ui::add_text(shown, kNoticeSize, notice.color);
  ui::whole_text_on_hover(shown, notice_label(notice));
  const float button_x = label_x - kNoticeGap - kDismissSide;
  ImGui::SetCursorPos(ImVec2(button_x, row_y + (row_height - kDismissSide) / 2));
  if (add_dismiss_button(palette, notice.id)) notice.text->reset();
  return button_x;
}

}  // namespace

void draw_tool_rail(const ui::Palette& palette, bool expanded, bool tools_enabled, RailActions& actions, bool& pinned) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6));
  if (add_rail_entry(palette, kOpenFileEntry, expanded)) actions.set(kOpenFileEntry.action);
  rail_gap();

  // The custody entry and the pin stay at the rail's foot; the tools scroll in between.
  const float footer = 4 + 1 + 6 + 4 + 6 + 40 + 6 + 4 + 6 + 28 + 6;
  const float tools_height = std::max(40.0f, ImGui::GetContentRegionAvail().y - footer);
  ImGui::BeginChild("##rail-tools", ImVec2(0, tools_height), false, ImGuiWindowFlags_NoBackground);
  ImGui::BeginDisabled(!tools_enabled);
  for (const RailEntry& entry : kToolEntries) {
    if (add_rail_entry(palette, entry, expanded)) actions.set(entry.action);
  }
  ImGui::EndDisabled();
  ImGui::EndChild();

  rail_gap();
  if (add_rail_entry(palette, kCustodyEntry, expanded)) actions.set(kCustodyEntry.action);
  draw_rail_pin(palette, pinned);
  ImGui::PopStyleVar();
}

void draw_top_bar(const ui::Palette& palette, std::optional<std::string>& warning_notice,
                  std::optional<std::string>& info_notice, NoticeOrder& order) {
  constexpr float kRowHeight = 36;  // the product icon at 30 points and its line
  constexpr float kStackedRow = kDismissSide + 2;
  order.observe(warning_notice, info_notice);
  ImGui::Dummy(ImVec2(0, 6));
  const float row_y = ImGui::GetCursorPosY();
  ImGui::Dummy(ImVec2(4, kRowHeight));
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosY(row_y);
  ui::draw_product_mark(palette, 30, 22);
  ImGui::SameLine(0, 10);
  const std::string tagline = "\xC2\xB7  RID AZORAD";
  ImGui::SetCursorPosY(row_y + (kRowHeight - text_size(Family::Proportional, 15, tagline).y) / 2);
  ui::add_text(tagline, 15, palette.secondary_text);

  // The notices share the space right of the title, which they never enter.
  const float right = ImGui::GetWindowContentRegionMax().x - 4;
  const float left = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + 16;
  const float room = std::max(0.0f, right - left);
  std::vector<Notice> notices;  // left to right as one row shows them
  if (info_notice) notices.push_back({&info_notice, "\xE2\x97\x8F", palette.accent, "info"});
  if (warning_notice) notices.push_back({&warning_notice, "\xE2\x9A\xA0", palette.danger, "warning"});
  float whole = 0;
  for (const Notice& notice : notices) whole += kNoticeChrome + label_width(notice);

  float bottom = row_y + kRowHeight;
  if (notices.size() < 2 || whole <= room) {
    float edge = right;
    for (auto notice = notices.rbegin(); notice != notices.rend(); ++notice) {
      edge = draw_notice(palette, *notice, edge, std::min(label_width(*notice), edge - left - kNoticeChrome), row_y,
                         kRowHeight);
    }
  } else {
    if (order.warning_newest) std::swap(notices[0], notices[1]);  // the newest on top
    float y = row_y + std::max(0.0f, (kRowHeight - kStackedRow * 2) / 2);
    for (const Notice& notice : notices) {
      draw_notice(palette, notice, right, room - kNoticeChrome, y, kStackedRow);
      y += kStackedRow;
    }
    bottom = std::max(bottom, y);
  }
  ImGui::SetCursorPosY(bottom);
  ImGui::Dummy(ImVec2(0, 6));
}

StatusBarClicks draw_status_bar(const ui::Palette& palette, bool file_loaded, const std::optional<std::string>& file_name,
                                std::uint64_t file_size, ui::Theme theme) {
  constexpr float kSize = 11;
  StatusBarClicks clicks;
  const float row_y = ImGui::GetCursorPosY();
  const float row_height = ImGui::GetContentRegionAvail().y;
  ImGui::SetCursorPosY(row_y + (row_height - kSize) / 2);
  // From the right edge leftward: About, then the theme toggle; the left side ends before them.
  const float right = ImGui::GetWindowContentRegionMax().x;
  const char* about = "About";
  const float about_width = text_size(Family::Proportional, kSize, about).x + 16;
  if (!file_loaded) {
    ui::add_text("No archive loaded", kSize, palette.muted_text);
  } else {
    std::string left = shared::format_byte_size(file_size);
    if (file_name) {
      left += "  \xC2\xB7  ";
      const float room = right - about_width - 8 - 28 - 12 - ImGui::GetCursorPosX();
      const std::string shown =
          left + ui::fit_in_middle(*file_name, std::max(room, 0.0f), kSize, Family::Proportional, left);
      ui::add_text(shown, kSize, palette.secondary_text);
      ui::whole_text_on_hover(shown, left + *file_name);
    } else {
      ui::add_text(left, kSize, palette.secondary_text);
    }
  }

  ImGui::SetCursorPos(ImVec2(right - about_width, row_y + (row_height - 20) / 2));
  {
    ui::ScopedFont font(Family::Proportional, kSize);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, (20 - kSize) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(palette.secondary_text));
    clicks.about = ImGui::Button(about, ImVec2(about_width, 20));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ui::trace_last_item(ui::TracedItem::Kind::Button, about, {}, palette.secondary_text, kSize);
  }

  // The toggle is taller than the bar: it is centred on the bar and drawn past its edges.
  const float bar_top = ImGui::GetWindowPos().y;
  const float bar_height = ImGui::GetWindowSize().y;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + right - about_width - 8 - 28, bar_top + (bar_height - 28) / 2));
  ImGui::PushClipRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize, false);
  clicks.theme_toggle = theme == ui::Theme::Dark ? ui::add_icon_button(palette, 0xE472, "Switch to light theme")
                                                 : ui::add_icon_button(palette, 0xE330, "Switch to dark theme");
  ImGui::PopClipRect();
  return clicks;
}

bool draw_open_screen(const ui::Palette& palette) {
  ui::add_text("OPEN AN NSF DATABASE", 14, palette.accent);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PushTextWrapPos(0);
  ui::add_text(
      "Tarnwick RID Azorad opens IBM / HCL Lotus Notes databases (.nsf, .ntf, .nsg, mail.box) without requiring "
      "Lotus Notes to be installed.\nFiles open read-only; the source on disk is never modified.",
      palette.text_body, palette.text);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 16));
  const bool open = ui::add_heading_button(palette, 0xE236, "OPEN FILE\xE2\x80\xA6");
  ImGui::Dummy(ImVec2(0, 20));
  ui::add_text("OR DRAG-AND-DROP an .nsf file anywhere on this window.", palette.text_caption, palette.secondary_text);
  return open;
}

}  // namespace app
