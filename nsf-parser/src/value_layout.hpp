#pragma once
// Which layout of a note's item table its bytes hold. Real files do not always agree with the note
// header: the header's item count can be smaller or larger than the descriptor table, the
// non-summary area can hold summary-flagged values and placeholders, and a note can keep every value
// in its own record. Every layout the bytes allow is tried and the one whose values make sense is
// taken:
// - Descriptor counts: the stated count; the stated count extended by every descriptor after it that
//   names an item inside the name table and carries the note's sequence byte in its last byte; the
//   stated table cut before the first descriptor whose name lies outside the name table.
// - With an area (the non-summary object, the legacy area, an area inside the record): every set of
//   values that fills it exactly (in descriptor order), and, where it is larger than the values
//   without the summary flag, those values at its start. Every other value lies in the record one
//   after another from the table's end and must end before the area (inside the record) or the
//   record's end.
// - Without an area: every value in the record in descriptor order, and the older form of the same
//   file version (above ODS 40 the values without the summary flag after the summary values, below
//   it those values left unread).
// Each layout is scored: first the fewest values that make no sense, then an exact fill, then the
// stated count, then the fewest values on the other side than their summary flag says. Where two
// layouts stay equal, or the search would exceed its bounds, no layout is chosen and the caller
// keeps its older reading.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace nsf::detail {

using Bytes = std::span<const std::uint8_t>;

struct LayoutQuestion {
  Bytes record;
  std::uint64_t table_offset = 0;
  std::uint16_t stated_count = 0;
  // The non-summary area and, for one inside the record, its offset there.
  std::optional<Bytes> area;
  std::optional<std::uint64_t> area_record_offset;
  bool newer = false;  // above ODS 40
  // How many item names the database's name table holds (none when it is unknown: no count is then
  // extended or cut) and the note's sequence byte.
  std::optional<std::uint32_t> name_count;
  std::uint8_t sequence_byte = 0;
  // Whether a value (its descriptor's name id and flags, its bytes) makes sense.
  std::function<bool(std::uint16_t name_id, std::uint16_t flags, Bytes value)> makes_sense;
};

struct ValueLayout {
  enum class Form : std::uint8_t {
    ByFlags,           // the area holds the values without the summary flag, the record the others
    Area,              // `in_area` says which values the area holds
    DescriptorOrder,   // no area: every value in the record in descriptor order
    SummaryFirst,      // no area: values without the summary flag after the summary values
    NonSummaryUnread,  // no area: values without the summary flag are not read
  };
  std::uint16_t count = 0;
  Form form = Form::Area;
  std::vector<bool> in_area;
};

enum class LayoutOutcome : std::uint8_t { Chosen, Tied, Unbounded, NoLayout };

struct LayoutAnswer {
  LayoutOutcome outcome = LayoutOutcome::NoLayout;
  ValueLayout layout;  // for Chosen
};

LayoutAnswer choose_value_layout(const LayoutQuestion& question);

}  // namespace nsf::detail
