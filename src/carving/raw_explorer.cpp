/*
 * Turns the items of one note into readable text and draws them as a panel: a filterable list,
 * typed readings of the selected value, a hex dump and a save button. The helpers above the
 * drawing code work on plain values and hold no state, so the panel calls them again as it is
 * redrawn. What lasts between frames is in the caller's state: filter text, selected item index,
 * last save outcome and the cached readings. An item is always selected by its index in the full
 * item list, which keeps the selection valid while the filter changes.
 */
#include "carving/raw_explorer.hpp"

#include <imgui.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "carving/carve_export.hpp"
#include "shared/text.hpp"
#include "ui/widgets.hpp"

namespace carving {
namespace {

// The dump is formatted again in each frame it is drawn, so this bounds that work: 4096 bytes make
// 256 lines.
constexpr std::size_t kDumpBytes = 4096;

// Walks from the last byte to the first, so that bytes 34 12 give 0x1234 on any host. Empty input
// gives 0; beyond eight bytes the high ones would be shifted out, and the callers here pass at
// most eight.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

// The shortest digits that read back to the same double, in plain notation.
std::string plain_double(double value) {
  // Plain notation is long at both ends of the range: the largest double has 309 digits, and the
  // smallest ones need over 320 decimals. 400 characters hold either with its sign, so the
  // conversion cannot run out of room.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string raw_item_display_name(std::uint16_t name_id, std::span<const std::string> names) {
  if (name_id < names.size() && !names[name_id].empty()) return names[name_id];
  return fmt::format("0x{:04X}", name_id);
}

std::vector<std::size_t> filter_raw_items(std::span<const nsf::Item> items, std::span<const std::string> names,
                                          std::string_view filter) {
  // The filter is trimmed first, so one of nothing but white space counts as empty and keeps every
  // item.
  const std::string wanted = shared::ascii_lower(shared::trim_unicode_white_space(filter));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The bare hex digits are tried even when the name is resolved: id 0x001F is found by "1f"
    // whatever it is called, but by "0x001f" only while its display name is the hex form.
    if (wanted.empty() ||
        shared::ascii_lower(raw_item_display_name(items[i].name_id, names)).find(wanted) != std::string::npos ||
        fmt::format("{:04x}", items[i].name_id).find(wanted) != std::string::npos) {
      kept.push_back(i);
    }
  }
  return kept;
}

std::string format_hex_dump(std::span<const std::uint8_t> bytes) {
  std::string out;
  // A full line takes 77 characters: 10 for the offset, 48 for the bytes, 1 for the gap in the
  // middle, 1 before the text, 16 of text and the newline.
  out.reserve((bytes.size() / 16 + 1) * 77);
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    out += fmt::format("{:08X}  ", line);
    for (std::size_t i = 0; i < 16; ++i) {
      if (line + i < bytes.size()) {
        out += fmt::format("{:02X} ", bytes[line + i]);
      } else {
        // Blanks as wide as a byte keep the text column aligned on a short last line.
        out += "   ";
      }
      if (i == 7) out += ' ';
    }
    out += ' ';
    for (std::size_t i = line; i < std::min(line + 16, bytes.size()); ++i) {
      // Anything outside printable ASCII becomes a dot, so a newline or tab in the value cannot
      // break the layout.
      out += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    }
    out += '\n';
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> inspect_value(std::span<const std::uint8_t> value) {
  std::vector<std::pair<std::string, std::string>> rows;
  const std::size_t n = value.size();
  rows.emplace_back("Length", fmt::format("{} bytes", n));
  // An empty value gets no text row; a single byte other than tab or printable ASCII rules the row
  // out as well.
  bool ascii = n >= 1;
  for (std::uint8_t b : value) ascii = ascii && (b == 0x09 || (b >= 0x20 && b <= 0x7E));
  if (ascii) rows.emplace_back("ASCII text", std::string(value.begin(), value.end()));
  // Numeric readings depend on the exact length: a value of 3 bytes gets none.
  switch (n) {
    case 1: rows.emplace_back("u8", std::to_string(value[0])); break;
    case 2: rows.emplace_back("u16 LE", std::to_string(little_endian(value))); break;
    case 4:
      rows.emplace_back("u32 LE", std::to_string(little_endian(value)));
      rows.emplace_back("u32 LE hex", fmt::format("0x{:08X}", little_endian(value)));
      break;
    case 8: {
      rows.emplace_back("u64 LE", std::to_string(little_endian(value)));
      double d = 0;
      const std::uint64_t bits = little_endian(value);
      // Copying the bits reads them as a double without breaking the aliasing rules.
      std::memcpy(&d, &bits, sizeof d);
      // Infinities and NaN get no row.
      if (std::isfinite(d)) rows.emplace_back("f64 LE", plain_double(d));
      if (auto time = nsf::format_stored_timedate(value)) rows.emplace_back("TIMEDATE", std::move(*time));
      break;
    }
    default: break;
  }
  // The list decoder takes an item, so the value is wrapped in one whose other fields are zero.
  const nsf::Item item{value, 0, 0};
  if (const auto list = nsf::decode_text_list(item)) {
    rows.emplace_back("TEXT_LIST entries", std::to_string(list->size()));
    // At most eight entries are shown: a list of 11 gives eight rows and then "... 3 more".
    for (std::size_t i = 0; i < list->size() && i < 8; ++i) rows.emplace_back("  entry", fmt::format("[{}] {}", i, (*list)[i]));
    if (list->size() > 8) rows.emplace_back("  entry", fmt::format("... {} more", list->size() - 8));
  }
  return rows;
}

std::string header_form_text(const nsf::NoteHeader& note, std::optional<nsf::Ods> ods) {
  const std::uint32_t full = ods ? nsf::note_header_length(*ods) : 100;
  if (note.created) return fmt::format("full ({} bytes)", full);
  // The record size is capped at the full header length, since a record also holds what follows
  // its header, and then raised to the smallest record length.
  const std::uint32_t held = std::max(nsf::min_note_record_bytes, std::min(full, note.record_size));
  return fmt::format("short ({} bytes) - no creation time in the record", held);
}

std::optional<ExportOutcome> save_raw_value(const nsf::NoteHeader& note, const nsf::Item& item,
                                            platform::FileDialogs& dialogs,
                                            const std::optional<std::filesystem::path>& evidence_path) {
  // The suggested name carries both ids, as in note-000008FA-item-001F.bin, so that values saved
  // from several items stay apart.
  auto chosen = dialogs.save_file({"Save raw item value", {}, fmt::format("note-{:08X}-item-{:04X}.bin", note.note_id, item.name_id)});
  if (!chosen.ok()) return ExportOutcome{false, {}, chosen.error()};
  // A cancelled dialog is no outcome at all, unlike a failure, so the caller can keep the status
  // it already shows.
  if (!*chosen) return std::nullopt;
  // This has to come before the write, which would otherwise replace the evidence.
  if (is_evidence_file(evidence_path, **chosen)) {
    return ExportOutcome{false, {}, "the chosen file is the evidence file; nothing was written"};
  }
  if (auto status = write_whole_file(**chosen, item.value); !status.ok()) return ExportOutcome{false, {}, status.error()};
  return ExportOutcome{true, **chosen, {}};
}

void draw_value_inspector(const ui::Palette& palette, const std::vector<std::pair<std::string, std::string>>& rows) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 1.5f));  // 12 between columns, 3 between rows
  if (!ImGui::BeginTable("##value_inspector", 2, ImGuiTableFlags_None)) {
    // ImGui wants EndTable only after a BeginTable that returned true, but the pushed style must
    // be popped on both paths.
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 130);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (const auto& [label, value] : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::add_text(label, 10.5f, palette.muted_text);
    ImGui::TableNextColumn();
    ui::add_text(value, 10.5f, palette.text, ui::Family::Monospace);
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void draw_raw_explorer_panel(const ui::Palette& palette, RawExplorerState& state, const RawExplorerInputs& in) {
  ui::add_text("RAW ITEMS", 12, palette.accent, ui::Family::Semibold);
  ImGui::SameLine();
  ui::add_text(fmt::format("note 0x{:08X}", in.note.note_id), 10.5f, palette.muted_text, ui::Family::Monospace);
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 60));
  ui::add_close_button(state.open);
  ImGui::Dummy(ImVec2(0, 4));
  ui::add_wrapped_text("Every item on this note, including ones whose name the database does not resolve. The detail "
                       "pane renders values as text; this shows the bytes.",
                       10.5f, palette.muted_text);
  ImGui::Dummy(ImVec2(0, 8));
  {
    ui::Card card(palette);
    const auto row = [&](std::string_view label, const std::string& value) {
      ui::add_text(label, 10.5f, palette.muted_text);
      ImGui::SameLine(130);
      ui::add_text(value, 10.5f, palette.text, ui::Family::Monospace);
    };
    row("On disk", fmt::format("0x{:X}", in.note.file_offset));
    row("Record size", std::to_string(in.note.record_size));
    row("Class", fmt::format("0x{:04X}", in.note.note_class));
    row("Status flags", fmt::format("0x{:04X}", in.note.status_flags));
    row("Items", std::to_string(in.note.item_count));
    row("Non-summary", fmt::format("id 0x{:08X}, {} bytes", in.note.non_summary_position, in.note.non_summary_size));
    row("Header form", header_form_text(in.note, in.ods));
  }
  ImGui::Dummy(ImVec2(0, 8));
  ui::edit_text("##raw_filter", state.filter, ImVec2(220, 0), false, "Filter items by name", 0, palette);
  ImGui::SameLine();
  ui::add_text(fmt::format("{} items", in.items.size()), 10.5f, palette.muted_text);
  ImGui::Dummy(ImVec2(0, 4));

  // Filtered after the filter field is drawn; the count beside that field is of all items, not of
  // those kept.
  const std::vector<std::size_t> shown = filter_raw_items(in.items, in.names, state.filter);
  constexpr float kRowHeight = 18;
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  // The list grows with its rows up to 200: with a spacing of 4 the pitch is 22, so three rows
  // take 74 and nine or more reach the limit.
  ImGui::BeginChild("##raw_items", ImVec2(0, std::min(200.0f, pitch * static_cast<float>(shown.size()) + 8)), true);
  ImGuiListClipper clipper;
  // Given the pitch, the clipper submits only the rows in view; this relies on every row having
  // the same height.
  clipper.Begin(static_cast<int>(shown.size()), pitch);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // Maps the row on screen back to the item's index in the full list.
      const std::size_t at = shown[static_cast<std::size_t>(i)];
      const nsf::Item& item = in.items[at];
      // Kinds are looked up by name id, which may lie past the end of the table.
      const std::string kind(item.name_id < in.kinds.size()
                                 ? nsf::value_kind_name(static_cast<nsf::ValueKind>(in.kinds[item.name_id]))
                                 : std::string_view("Unknown"));
      const std::string line = fmt::format(
          "0x{:04X}  {}  {}  flags 0x{:04X}  {:>7} B", item.name_id,
          shared::pad_right(shared::truncate_with_ellipsis(raw_item_display_name(item.name_id, in.names), 26), 26),
          shared::pad_right(kind, 18), item.flags, item.value.size());
      // All rows share the label "##item", so the item index is what tells them apart for ImGui.
      ImGui::PushID(static_cast<int>(at));
      if (ImGui::Selectable("##item", state.selected_item == at, 0, ImVec2(0, kRowHeight))) {
        state.selected_item = at;
        // The status told of a save of the item selected before.
        state.save_status.reset();
      }
      ImGui::SameLine(4);
      ui::add_text(line, 10.5f, palette.text, ui::Family::Monospace);
      ImGui::PopID();
    }
  }
  ImGui::EndChild();

  if (!state.selected_item) {
    ui::add_text("Select an item to see its bytes.", 10.5f, palette.muted_text);
    return;
  }
  // The index is kept between frames and may exceed the item count of the note shown now.
  if (*state.selected_item >= in.items.size()) return;
  const nsf::Item& item = in.items[*state.selected_item];
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
  ui::add_text(raw_item_display_name(item.name_id, in.names), 11.5f, palette.text, ui::Family::Semibold);
  ImGui::SameLine();
  if (ui::add_action_button("Save raw value") && in.dialogs != nullptr) {
    // Cancelling leaves the earlier status in place.
    if (auto saved = save_raw_value(in.note, item, *in.dialogs, in.evidence_path)) state.save_status = std::move(saved);
  }
  if (state.save_status) {
    if (state.save_status->written) {
      ui::add_text("● Wrote " + shared::path_to_utf8(state.save_status->path), 10.5f, palette.success);
    } else {
      ui::add_text("⚠ " + state.save_status->message, 10.5f, palette.danger);
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  // The readings are rebuilt only when the note's file offset or the item index changes, not in
  // every frame.
  const std::pair<std::uint64_t, std::size_t> key{in.note.file_offset, *state.selected_item};
  if (!state.inspected || state.inspected->first != key) state.inspected.emplace(key, inspect_value(item.value));
  draw_value_inspector(palette, state.inspected->second);
  ImGui::Dummy(ImVec2(0, 6));
  ui::add_text(item.value.size() <= kDumpBytes ? fmt::format("{} BYTES", item.value.size())
                                               : fmt::format("FIRST {} OF {} BYTES", kDumpBytes, item.value.size()),
               10.5f, palette.accent, ui::Family::Semibold);
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::BeginChild("##hex_dump", ImVec2(0, 220), false);
  // The length is clamped because first() must not be asked for more bytes than the span has.
  ui::add_text(format_hex_dump(item.value.first(std::min(item.value.size(), kDumpBytes))), 10, palette.muted_text,
               ui::Family::Monospace);
  ImGui::EndChild();
  if (item.value.size() > kDumpBytes) {
    ui::add_text("Save raw value writes the whole item, not just this window.", 10, palette.muted_text);
  }
}

}  // namespace carving
