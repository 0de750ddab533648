#pragma once
// RAW ITEMS: one note the way it lies in the file — its header facts, every item of its item table
// and the bytes of the selected item as a hex dump beside a value inspector.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carving/carve.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "platform/file_dialogs.hpp"
#include "ui/palette.hpp"

namespace carving {

struct RawExplorerState {
  bool open = false;  // the raw items replace the note detail while set
  std::optional<std::size_t> selected_item;  // position in the note's item list
  std::optional<ExportOutcome> save_status;
  std::string filter;
  // The selected item's inspector rows, built once per selection: (note offset, item, rows).
  std::optional<std::pair<std::pair<std::uint64_t, std::size_t>, std::vector<std::pair<std::string, std::string>>>> inspected;
};

// "0x" and the name id as 4 upper-case hex digits unless the name table names it.
std::string raw_item_display_name(std::uint16_t name_id, std::span<const std::string> names);

// The positions of the items the filter keeps, in item order.
std::vector<std::size_t> filter_raw_items(std::span<const nsf::Item> items, std::span<const std::string> names,
                                          std::string_view filter);

// Lines of 16 bytes: offset, hex columns with a gap after the 8th, padding on a short last line,
// printable characters; each line ends with a line feed.
std::string format_hex_dump(std::span<const std::uint8_t> bytes);

// The value inspector's rows (label, value) for a whole value.
std::vector<std::pair<std::string, std::string>> inspect_value(std::span<const std::uint8_t> value);

// "full (N bytes)" when the header carries the creation time, else "short (N bytes) - ..." with the
// header length the record really has.
std::string header_form_text(const nsf::NoteHeader& note, std::optional<nsf::Ods> ods);

// Writes the whole value where the examiner chooses (never over the evidence); none when dismissed.
std::optional<ExportOutcome> save_raw_value(const nsf::NoteHeader& note, const nsf::Item& item,
                                            platform::FileDialogs& dialogs,
                                            const std::optional<std::filesystem::path>& evidence_path);

struct RawExplorerInputs {
  const nsf::NoteHeader& note;
  std::span<const nsf::Item> items;
  std::span<const std::string> names;
  std::span<const std::uint8_t> kinds;
  std::optional<nsf::Ods> ods;
  platform::FileDialogs* dialogs = nullptr;
  std::optional<std::filesystem::path> evidence_path;
};

void draw_value_inspector(const ui::Palette& palette, const std::vector<std::pair<std::string, std::string>>& rows);
void draw_raw_explorer_panel(const ui::Palette& palette, RawExplorerState& state, const RawExplorerInputs& in);

}  // namespace carving
