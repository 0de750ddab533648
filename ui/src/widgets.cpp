#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/soft_wrap.hpp"
#include "ui/theme.hpp"

namespace ui {
namespace {

constexpr Color kBlack{0, 0, 0, 255};

}  // namespace

ImVec2 text_extent(Family family, float size, std::string_view text) {
  // As add_text draws it: in the font found for the size, at that font's own size.
  const ImFont* font = find_font(family, size);
  request_glyphs(text, font);
  return font->CalcTextSizeA(font->FontSize, 1e9f, 0, text.data(), text.data() + text.size());
}

void add_text(std::string_view text, float size, Color color, Family family) {
  {
    ScopedFont font(family, size);
    request_glyphs(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    trace_last_item(TracedItem::Kind::Text, std::string(text), {}, color, size);
  }
}

void add_wrapped_text(std::string_view text, float size, Color color, Family family) {
  const StyledText part{text, size, color, family};
  add_wrapped_texts(std::span(&part, 1));
}

void add_wrapped_texts(std::span<const StyledText> parts) {
  if (parts.empty()) return;
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, std::max(window->DC.TextWrapPos, 0.0f));
  LineBreaker breaker(width, [&](std::size_t run, std::string_view text) {
    return text_extent(parts[run].family, parts[run].size, text).x;
  });
  for (std::size_t i = 0; i < parts.size(); ++i) breaker.add(i, parts[i].text);
  std::vector<TextLine> lines = breaker.finish();
  if (lines.empty()) lines.emplace_back();  // an empty text still takes a line

  const std::size_t first_line = traced_item_count();
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::PushTextWrapPos(-1.0f);  // the lines are broken already
  // Each line starts one line height below the last, as the toolkit spaces the lines of one text
  // (laid out item by item, the lines would fall on whole points).
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float y = start.y;
  for (const TextLine& line : lines) {
    ImGui::SetCursorScreenPos(ImVec2(start.x, y));
    draw_text_line(line, parts.front().family, parts.front().size, [&](const PlacedText& placed) {
      const StyledText& part = parts[placed.run];
      add_text(placed.text, part.size, part.color, part.family);
    });
    float line_height = find_font(parts.front().family, parts.front().size)->FontSize;
    for (const PlacedText& placed : line) {
      line_height = std::max(line_height, find_font(parts[placed.run].family, parts[placed.run].size)->FontSize);
    }
    y += line_height;
  }
  ImGui::PopTextWrapPos();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  if (lines.size() > 1) {
    std::string whole;
    for (const StyledText& part : parts) whole += part.text;
    ScopedFont font(parts.front().family, parts.front().size);
    trace_last_item(TracedItem::Kind::TextBlock, std::move(whole), {}, parts.front().color, parts.front().size);
    move_last_traced_item_to(first_line);
  }
}

void draw_text_line(const TextLine& line, Family family, float size,
                    const std::function<void(const PlacedText& part)>& draw_part) {
  if (line.empty()) {
    ScopedFont font(family, size);
    ImGui::NewLine();
    return;
  }
  const float left = ImGui::GetCursorScreenPos().x;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0) {
      ImGui::SameLine(0, 0);
      ImGui::SetCursorScreenPos(ImVec2(left + line[i].x, ImGui::GetCursorScreenPos().y));
    }
    draw_part(line[i]);
  }
}

void add_row_label(std::string_view label, ImVec2 offset, float size, Color color, std::string_view hover_text,
                   Family family) {
  ScopedFont font(family, size);
  request_glyphs(label);
  const ImVec2 min = ImGui::GetItemRectMin();
  ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + offset.x, min.y + offset.y), to_imu32(color), label.data(),
                                      label.data() + label.size());
  trace_last_item(TracedItem::Kind::Button, std::string(label), std::string(hover_text), color, size);
}

float text_width(std::string_view text, float size, Family family) { return text_extent(family, size, text).x; }

std::string fit_in_middle(std::string_view text, float width, float size, Family family, std::string_view lead) {
  const auto fits_after_lead = [&](std::string_view shown) {
    return text_extent(family, size, std::string(lead) + std::string(shown)).x <= width;
  };
  if (fits_after_lead(text)) return std::string(text);
  // The most characters whose cut still fits: fewer characters never make the cut wider.
  std::size_t fits = 1, wider = shared::count_chars(text);
  while (wider - fits > 1) {
    const std::size_t middle = fits + (wider - fits) / 2;
    if (fits_after_lead(shared::cut_in_middle(text, middle))) {
      fits = middle;
    } else {
      wider = middle;
    }
  }
  return shared::cut_in_middle(text, fits);
}

void add_name_text(std::string_view text, float width, float size, Color color, Family family) {
  const std::string shown = fit_in_middle(text, width, size, family);
  add_text(shown, size, color, family);
  whole_text_on_hover(shown, text);
}

void whole_text_on_hover(std::string_view shown, std::string_view whole) {
  if (shown != whole) hover_text_for_last_item(whole);
}

void same_line_if_fits(float width) {
  ImGui::SameLine();
  wrap_if_past_edge(width);
}

void wrap_if_past_edge(float width) {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const float line_start = window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x;
  const float x = window->DC.CursorPos.x;
  if (x > line_start + 0.5f && x + width > ImGui::GetContentRegionMaxAbs().x) ImGui::NewLine();
}

float checkbox_width(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

float button_width(const char* caption) {
  return ImGui::CalcTextSize(caption, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

void hover_text_for_last_item(std::string_view hover_text) {
  if (hover_text.empty()) return;
  request_glyphs(hover_text);
  trace_hover_text(std::string(hover_text));
  if (ImGui::IsItemHovered()) {
    const std::string hover(hover_text);
    ImGui::SetTooltip("%s", hover.c_str());
  }
}

bool add_icon_button(const Palette& palette, char32_t icon, const char* hover_text) {
  const std::string glyph = icon_text(icon);
  const std::string label = glyph + "##" + hover_text;
  bool clicked = false;
  {
    ScopedFont font(Family::Phosphor, 16);
    request_glyphs(glyph);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, palette.radius_small);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette.text));
    clicked = ImGui::Button(label.c_str(), ImVec2(28, 28));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    trace_last_item(TracedItem::Kind::Button, glyph, hover_text, palette.text, 16);
  }
  hover_text_for_last_item(hover_text);
  return clicked;
}

bool add_frameless_icon_button(const Palette& palette, char32_t icon, float icon_size, ImVec2 size, float corner_radius,
                               const char* hover_text) {
  const std::string glyph = icon_text(icon);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(hover_text, size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) {
    draw->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), to_imu32(palette.border), corner_radius);
  }
  ScopedFont font(Family::Phosphor, icon_size);
  const ImVec2 extent = text_extent(Family::Phosphor, icon_size, glyph);
  draw->AddText(ImVec2(min.x + (size.x - extent.x) / 2, min.y + (size.y - extent.y) / 2), to_imu32(palette.text),
                glyph.c_str());
  trace_last_item(TracedItem::Kind::Button, glyph, hover_text, palette.text, icon_size);
  trace_corner_radius(corner_radius);
  hover_text_for_last_item(hover_text);
  return clicked;
}

bool add_heading_button(const Palette& palette, char32_t icon, std::string_view caption) {
  constexpr float kIconSize = 20, kCaptionSize = 15, kPadding = 16;
  const std::string glyph = icon_text(icon);
  const ImVec2 icon_size = text_extent(Family::Phosphor, kIconSize, glyph);
  const ImVec2 gap = text_extent(Family::Proportional, kCaptionSize, "  ");
  const ImVec2 caption_size = text_extent(Family::Proportional, kCaptionSize, caption);
  const float content = icon_size.x + gap.x + caption_size.x;
  const ImVec2 size(std::max(220.0f, content + 2 * kPadding), 44.0f);

  const ImVec2 min = ImGui::GetCursorScreenPos();
  const std::string id = "##heading:" + std::string(caption);
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  const ImVec2 max(min.x + size.x, min.y + size.y);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, to_imu32(palette.accent), 8);
  draw->AddRect(min, max, to_imu32(palette.accent), 8, 0, 1);
  float x = min.x + (size.x - content) / 2;
  draw->AddText(find_font(Family::Phosphor, kIconSize), kIconSize,
                ImVec2(x, min.y + (size.y - icon_size.y) / 2), to_imu32(kBlack), glyph.c_str());
  x += icon_size.x + gap.x;
  draw->AddText(find_font(Family::Proportional, kCaptionSize), kCaptionSize,
                ImVec2(x, min.y + (size.y - caption_size.y) / 2), to_imu32(kBlack), caption.data(),
                caption.data() + caption.size());
  {
    // Recorded in the caption's font, the one that drew its text; the icon it records with the
    // caption is made there too, so that the record finds nothing drawn unmade.
    ScopedFont font(Family::Proportional, kCaptionSize);
    request_glyphs(glyph);
    trace_last_item(TracedItem::Kind::Button, glyph + "  " + std::string(caption), {}, kBlack, kCaptionSize);
  }
  return clicked;
}

void add_label_value_row(const Palette& palette, std::string_view label, std::string_view value,
                         bool monospace, float label_width) {
  constexpr float kSize = 11;
  const ImVec2 cell_min = ImGui::GetCursorScreenPos();
  const ImVec2 cell_max(cell_min.x + label_width, cell_min.y + 16);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* label_font = find_font(Family::Proportional, kSize);
  request_glyphs(label, label_font);
  draw->PushClipRect(cell_min, cell_max, true);  // a long label is cut at the cell's edge
  draw->AddText(label_font, kSize, cell_min, to_imu32(palette.secondary_text),
                label.data(), label.data() + label.size());
  draw->PopClipRect();
  {
    ScopedFont font(Family::Proportional, kSize);
    ImGui::Dummy(ImVec2(label_width, 16));
    trace_last_item(TracedItem::Kind::Text, std::string(label), {}, palette.secondary_text, kSize);
  }
  ImGui::SameLine(0, 0);
  add_text(value, kSize, palette.text, monospace ? Family::Monospace : Family::Proportional);
}

void add_label_value_pair(const Palette& palette, std::string_view label, std::string_view value) {
  add_text(label, palette.text_body, palette.secondary_text);
  ImGui::SameLine();
  add_text(value, palette.text_body, palette.text);
}

Card::Card(const Palette& palette) : palette_(palette) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  min_x_ = start.x;
  min_y_ = start.y;
  width_ = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 14, start.y + 12));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width());
}

float Card::text_width() const { return std::max(0.0f, width_ - 28); }

Card::~Card() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 12;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  const ImVec2 min(min_x_, min_y_), max(min_x_ + width_, bottom);
  draw->AddRectFilled(min, max, to_imu32(palette_.raised_surface), 8);
  draw->AddRect(min, max, to_imu32(palette_.border), 8, 0, 1);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(min_x_, bottom));
  ImGui::Dummy(ImVec2(width_, 0));
}

bool add_action_button(std::string_view caption, bool enabled, std::string_view hover_text, ImVec2 min_size) {
  const std::string label(caption);
  request_glyphs(label);
  request_glyphs(hover_text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 caption_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 size(std::max(min_size.x, caption_size.x + 2 * style.FramePadding.x),
                    std::max(min_size.y, caption_size.y + 2 * style.FramePadding.y));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label.c_str(), size);
  ImGui::EndDisabled();
  // The trace names the button by its visible caption, without an "##" identity suffix.
  trace_last_item(TracedItem::Kind::Button, label.substr(0, label.find("##")), std::string(hover_text), {}, 0);
  trace_corner_radius(style.FrameRounding);
  if (!hover_text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const std::string hover(hover_text);
    ImGui::SetTooltip("%s", hover.c_str());
  }
  return clicked && enabled;
}

bool add_button(const char* caption, const char* hover_text, bool enabled) {
  return add_action_button(caption, enabled, hover_text != nullptr ? hover_text : "");
}

void add_close_button(bool& open) {
  if (ImGui::Button("Close")) open = false;
  trace_last_item(TracedItem::Kind::Button, "Close", {}, {}, 0);
}

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

namespace {

// After a text box at `at` was drawn: its hint while it is empty and not in use, and its trace.
void finish_edit(ImVec2 at, const std::string& text, const char* hint, const Palette& palette) {
  if (ImGui::IsItemActive()) set_text_edit_font(ImGui::GetFont());
  if (text.empty() && hint != nullptr && !ImGui::IsItemActive()) {
    request_glyphs(hint);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + padding.x, at.y + padding.y), to_imu32(palette.muted_text),
                                        hint);
  }
  // Drawn in the current font: the size the caller asked for by pushing it.
  trace_last_item(TracedItem::Kind::Text, text, hint != nullptr ? hint : "", palette.text, ImGui::GetFontSize());
}

}  // namespace

bool edit_text(const char* id, std::string& text, ImVec2 size, bool multiline, const char* hint,
               ImGuiInputTextFlags flags, const Palette& palette) {
  flags |= ImGuiInputTextFlags_CallbackResize;
  request_glyphs(text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool result = false;
  if (multiline) {
    result = ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, flags, resize_string, &text);
  } else {
    ImGui::SetNextItemWidth(size.x);
    result = ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
  }
  finish_edit(at, text, hint, palette);
  return result;
}

namespace {

// The wrapped edit in use: the toolkit keeps its own copy of the shown text while it is, wrapped
// as the last frame left it.
struct WrappedEditInUse {
  ImGuiID id = 0;
  SoftWrappedText shown;
};
thread_local WrappedEditInUse wrapped_edit_in_use;

// What the toolkit's callback of one frame of a wrapped edit works with.
struct WrappedEditFrame {
  ImGuiID id = 0;
  std::string& stored;
  std::string& buffer;  // the shown text handed to the toolkit
  SoftWrappedText before;
  const FittingBytes& fitting_bytes;
};

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

// Each frame the edit is in use: the toolkit's edit of the shown text becomes an edit of the stored
// text, which is wrapped anew; a copy or cut puts the stored text on the clipboard, without the
// soft breaks the toolkit copied.
int follow_wrapped_edit(ImGuiInputTextCallbackData* data) {
  auto& frame = *static_cast<WrappedEditFrame*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    frame.buffer.resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = frame.buffer.data();
    return 0;
  }
  const auto offset = [](int at) { return static_cast<std::size_t>(std::max(at, 0)); };
  const ShownEdit edit{std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)), offset(data->CursorPos),
                       offset(data->SelectionStart), offset(data->SelectionEnd), !key_pressed(ImGuiKey_Delete)};
  FollowedEdit followed = follow_shown_edit(frame.before, edit, frame.fitting_bytes);

  const ImGuiIO& io = ImGui::GetIO();
  const bool shortcut = io.ConfigMacOSXBehaviors ? io.KeySuper && !io.KeyCtrl : io.KeyCtrl && !io.KeySuper;
  const bool copied = (shortcut && key_pressed(ImGuiKey_C)) || (io.KeyCtrl && key_pressed(ImGuiKey_Insert));
  const bool cut = (shortcut && key_pressed(ImGuiKey_X)) || (io.KeyShift && key_pressed(ImGuiKey_Delete));
  if (cut && !followed.removed.empty()) {
    ImGui::SetClipboardText(followed.removed.c_str());
  } else if (copied && followed.selection_start != followed.selection_end) {
    const auto [first, last] = std::minmax({followed.wrapped.stored_offset(followed.selection_start),
                                            followed.wrapped.stored_offset(followed.selection_end)});
    ImGui::SetClipboardText(followed.stored.substr(first, last - first).c_str());
  }

  // The cursor and the selection move only with a new shown text: otherwise the cursor may stand
  // on either side of a soft break, as the arrow keys put it.
  if (followed.wrapped.shown != edit.shown) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, followed.wrapped.shown.data(), followed.wrapped.shown.data() + followed.wrapped.shown.size());
    data->CursorPos = static_cast<int>(followed.cursor);
    data->SelectionStart = static_cast<int>(followed.selection_start);
    data->SelectionEnd = static_cast<int>(followed.selection_end);
  }
  frame.stored = std::move(followed.stored);
  wrapped_edit_in_use = {frame.id, std::move(followed.wrapped)};
  return 0;
}

}  // namespace

bool edit_wrapped_text(const char* id, std::string& text, ImVec2 size, const char* hint, const Palette& palette) {
  request_glyphs(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Lines leave room for the scroll bar a long text brings, so that they keep their breaks when it
  // appears.
  const float line_width = std::max(1.0f, ImGui::CalcItemSize(size, ImGui::CalcItemWidth(), 0).x -
                                              2 * style.FramePadding.x - style.ScrollbarSize);
  const ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const FittingBytes fitting_bytes = [&](std::string_view line) {
    const char* end = font->CalcWordWrapPositionA(scale, line.data(), line.data() + line.size(), line_width);
    return static_cast<std::size_t>(end - line.data());
  };
  const ImGuiID item_id = ImGui::GetID(id);
  SoftWrappedText shown = soft_wrap(text, fitting_bytes);
  std::string buffer = shown.shown;
  const bool in_use = ImGui::GetActiveID() == item_id && wrapped_edit_in_use.id == item_id;
  const std::string before_edit = text;
  WrappedEditFrame frame{item_id, text, buffer, in_use ? wrapped_edit_in_use.shown : std::move(shown), fitting_bytes};
  constexpr ImGuiInputTextFlags kFlags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways |
                                         ImGuiInputTextFlags_NoUndoRedo | ImGuiInputTextFlags_NoHorizontalScroll;
  ImGui::InputTextMultiline(id, buffer.data(), buffer.capacity() + 1, size, kFlags, follow_wrapped_edit, &frame);
  finish_edit(at, text, hint, palette);
  return text != before_edit;
}

}  // namespace ui
