#include "nsf/item.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "ascii.hpp"
#include "byte_reader.hpp"
#include "nsf/attachment.hpp"
#include "nsf/body.hpp"
#include "nsf/lmbcs.hpp"
#include "value_layout.hpp"

namespace nsf {
namespace {

using detail::fits;
using detail::is_plain_text;
using detail::is_plain_text_byte;
using detail::u16_at;

// The data-type words a value may start with, and those that may stand alone as an empty value.
constexpr bool is_known_type_word(std::uint16_t word) {
  switch (word) {
    case 0x0001: case 0x0003: case 0x0004: case 0x0007: case 0x0300: case 0x0301:
    case 0x0400: case 0x0401: case 0x0500: case 0x0501: case 0x0600: case 0x0601: return true;
    default: return false;
  }
}
constexpr bool is_bare_type_word_value(std::uint16_t word) {
  switch (word) {
    case 0x0300: case 0x0301: case 0x0400: case 0x0401: case 0x0500:
    case 0x0501: case 0x0600: case 0x0601: case 0x0700: return true;
    default: return false;
  }
}

constexpr std::int64_t julian_day_unix_offset = 210'866'803'200;
constexpr double integer_display_limit = 1e15;

// A note's item descriptors: 8 bytes each from the table's offset in the record, which holds them.
struct DescriptorTable {
  Bytes record;
  std::uint64_t offset = 0;
  std::uint16_t count = 0;

  std::uint64_t end() const { return offset + 8ull * count; }
  std::uint16_t value_length(std::uint16_t i) const { return u16_at(record, offset + 8ull * i + 4); }
  bool summary(std::uint16_t i) const { return (record[offset + 8ull * i + 2] & item_flag_summary) != 0; }
};

// A few values of a note, by descriptor index in ascending order.
struct Combination {
  static constexpr std::size_t max_values = 3;
  std::array<std::uint16_t, max_values> indices{};
  std::size_t size = 0;

  bool contains(std::uint16_t index) const {
    return std::find(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(size), index) !=
           indices.begin() + static_cast<std::ptrdiff_t>(size);
  }
};

// Looks for the fewest values (at most Combination::max_values) among the candidates whose lengths
// add up to a target; among combinations of as many values, the one of the lowest cost, then the
// earliest in descriptor order. Values of no length never count. The search gives up (finds
// nothing) past a fixed number of steps, so that a hostile table of many values cannot stall it.
template <class IsCandidate, class Cost>
class CombinationSearch {
 public:
  CombinationSearch(const DescriptorTable& table, IsCandidate is_candidate, Cost cost)
      : table_(table), is_candidate_(is_candidate), cost_(cost) {}

  std::optional<Combination> fewest_adding_up_to(std::uint64_t target) {
    for (std::size_t values = 1; values <= Combination::max_values; ++values) {
      best_.reset();
      extend(0, target, values);
      if (steps_ > max_steps) return std::nullopt;
      if (best_) return best_;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint64_t max_steps = 1ull << 22;

  void extend(std::uint32_t from, std::uint64_t remaining, std::size_t values_left) {
    for (std::uint32_t i = from; i < table_.count; ++i) {
      if (++steps_ > max_steps || (best_ && best_cost_ == 0)) return;
      const auto index = static_cast<std::uint16_t>(i);
      const std::uint16_t length = table_.value_length(index);
      if (length == 0 || length > remaining || !is_candidate_(index)) continue;
      current_.indices[current_.size++] = index;
      if (values_left > 1) {
        extend(i + 1, remaining - length, values_left - 1);
      } else if (length == remaining) {
        unsigned cost = 0;
        for (std::size_t v = 0; v < current_.size; ++v) cost += cost_(current_.indices[v]);
        if (!best_ || cost < best_cost_) {
          best_ = current_;
          best_cost_ = cost;
        }
      }
      --current_.size;
    }
  }

  const DescriptorTable& table_;
  IsCandidate is_candidate_;
  Cost cost_;
  Combination current_;
  std::optional<Combination> best_;
  unsigned best_cost_ = 0;
  std::uint64_t steps_ = 0;
};

// Which values a note's non-summary area holds, as their lengths decide (see place_values): the
// values without the summary flag, those less a few, or a few chosen values.
class AreaMembers {
 public:
  static AreaMembers non_summary_values() { return AreaMembers(Rule::NonSummaryValues, {}); }
  static AreaMembers non_summary_values_but(Combination left_out) {
    return AreaMembers(Rule::NonSummaryValuesBut, left_out);
  }
  static AreaMembers only(Combination values) { return AreaMembers(Rule::Only, values); }

  bool holds(const DescriptorTable& table, std::uint16_t index) const {
    switch (rule_) {
      case Rule::NonSummaryValues: return !table.summary(index);
      case Rule::NonSummaryValuesBut: return !table.summary(index) && !listed_.contains(index);
      case Rule::Only: return listed_.contains(index);
    }
    return false;
  }

 private:
  enum class Rule : std::uint8_t { NonSummaryValues, NonSummaryValuesBut, Only };
  AreaMembers(Rule rule, Combination listed) : rule_(rule), listed_(listed) {}
  Rule rule_;
  Combination listed_;
};

// Where each value of a note lies, decided by the lengths the descriptors state. Real files do not
// keep every value without the summary flag in the non-summary area, nor every summary value in the
// record; the lengths tell where each lies:
// 1. The area holds, in descriptor order, the values whose lengths fill it exactly: most often every
//    value without the summary flag. When those do not fill it exactly, all of them but the fewest
//    that must be left out for the rest to fill it; failing that, the fewest values that fill it,
//    those without the summary flag preferred.
// 2. Every other value lies in the record, one after another in descriptor order from the end of the
//    descriptor table, whatever its flags; together they must fit in `record_room`, the bytes
//    between the table's end and the area (for an area inside the record) or the record's end.
// None when no set of values fills the area so; the caller then reads the note as it always has.
std::optional<AreaMembers> place_values(const DescriptorTable& table, std::uint64_t area_size,
                                        std::uint64_t record_room) {
  std::uint64_t total = 0;
  std::uint64_t non_summary_total = 0;
  for (std::uint16_t i = 0; i < table.count; ++i) {
    total += table.value_length(i);
    if (!table.summary(i)) non_summary_total += table.value_length(i);
  }
  std::optional<AreaMembers> members;
  if (non_summary_total == area_size) {
    members = AreaMembers::non_summary_values();
  } else if (non_summary_total > area_size) {
    CombinationSearch search(
        table, [&](std::uint16_t i) { return !table.summary(i); }, [](std::uint16_t) { return 0u; });
    if (auto left_out = search.fewest_adding_up_to(non_summary_total - area_size)) {
      members = AreaMembers::non_summary_values_but(*left_out);
    }
  }
  if (!members) {
    CombinationSearch search(
        table, [](std::uint16_t) { return true; }, [&](std::uint16_t i) { return table.summary(i) ? 1u : 0u; });
    if (auto values = search.fewest_adding_up_to(area_size)) members = AreaMembers::only(*values);
  }
  if (!members || total - area_size > record_room) return std::nullopt;
  return members;
}

// Where a note's non-summary values lie: a span of their own (the non-summary object, a legacy
// area), or a stretch of the note's own record, whose place in the record is then known.
struct NonSummaryArea {
  Bytes bytes;
  std::optional<std::uint64_t> record_offset;  // set for an area inside the note's record
  // A summary-flagged descriptor whose value lies in an area inside the record (see below).
  std::optional<std::uint16_t> summary_item_inside;
  // Which values the area holds and which the record, when their lengths decide it.
  std::optional<AreaMembers> members;
};

// An area that is a span of its own, when there is one.
std::optional<NonSummaryArea> separate_area(const DescriptorTable& table, std::optional<Bytes> bytes) {
  if (!bytes) return std::nullopt;
  if (table.end() > table.record.size()) return NonSummaryArea{*bytes};
  return NonSummaryArea{*bytes, std::nullopt, std::nullopt,
                        place_values(table, bytes->size(), table.record.size() - table.end())};
}

// Where the lengths decide nothing (see place_values), a summary-flagged value that lies in the
// non-summary area inside the record: only when the summary values together are longer than the
// room between the descriptor table and the area, and the area holds more than the non-summary
// values. It is the first summary value that fills the rest of the area exactly, else the first that
// fits in it and leaves the others room before the area.
std::optional<std::uint16_t> summary_value_in_area(const DescriptorTable& table, std::uint64_t area_offset,
                                                   std::uint64_t area_size) {
  std::uint64_t summary_total = 0;
  std::uint64_t non_summary_total = 0;
  for (std::uint16_t i = 0; i < table.count; ++i) {
    (table.summary(i) ? summary_total : non_summary_total) += table.value_length(i);
  }
  const std::uint64_t room_before = area_offset - table.end();
  if (summary_total <= room_before || non_summary_total >= area_size) return std::nullopt;
  const std::uint64_t room_inside = area_size - non_summary_total;
  const std::uint64_t excess = summary_total - room_before;
  std::optional<std::uint16_t> fitting;
  for (std::uint16_t i = 0; i < table.count; ++i) {
    const std::uint16_t length = table.value_length(i);
    if (!table.summary(i) || length < excess || length > room_inside) continue;
    if (length == room_inside) return i;
    if (!fitting) fitting = i;
  }
  return fitting;
}

// Where a note's non-summary area lies, before anything decides which values it holds: the note's
// non-summary object past its 68-byte header; above ODS 40 without one, the stretch of the record at
// the non-summary position (a byte offset there, past the note header); at ODS 40 and below the
// stretch of the file at that position.
struct LocatedArea {
  Bytes bytes;
  std::optional<std::uint64_t> record_offset;  // set for an area inside the note's record
};
std::optional<LocatedArea> locate_area(const Database& db, const NoteHeader& note, Bytes record) {
  constexpr std::uint64_t object_values_at = 68;
  const std::uint64_t position = note.non_summary_position;
  const std::uint64_t size = note.non_summary_size;
  if (db.ods().uses_newer_layouts()) {
    if (auto object = locate_non_summary_object(db, note); object && object->size() >= object_values_at) {
      return LocatedArea{object->subspan(object_values_at), std::nullopt};
    }
    if (size != 0 && position >= note_header_length(db.ods()) && fits(record, position, size)) {
      return LocatedArea{record.subspan(position, size), position};
    }
    return std::nullopt;
  }
  if (position == 0 || size == 0 || !fits(db.bytes(), position, size)) return std::nullopt;
  return LocatedArea{db.bytes().subspan(position, size), std::nullopt};
}

// Above ODS 40 the non-summary values lie after the 68-byte header of the note's non-summary object.
// A note whose object cannot be located keeps them in its own record instead, in one of two ways:
// - Its non-summary position is a byte offset from the record's start, and the area of the
//   non-summary size there lies between the end of the descriptor table and the end of the record
//   (found so in real files, after the values kept in the record, at times a few bytes past their
//   end, the bytes between belonging to no value).
// - Otherwise the non-summary values follow the summary values directly (found so in real files,
//   where the position then names freed space).
// In the object and in the area inside the record, the lengths decide which values the area holds
// (place_values). Where they decide nothing, the area inside the record holds the non-summary values
// one after another in descriptor order, with them any summary-flagged value `summary_value_in_area`
// finds there; the other summary values follow the descriptor table in descriptor order and never
// run into the area: one that would continues after it.
std::optional<NonSummaryArea> newer_non_summary_area(const Database& db, const NoteHeader& note, Bytes record,
                                                    const std::optional<LocatedArea>& located) {
  const DescriptorTable table{record, note_header_length(db.ods()), note.item_count};
  if (located && !located->record_offset) return separate_area(table, located->bytes);
  if (table.end() > record.size()) return std::nullopt;
  if (located && *located->record_offset >= table.end()) {
    const std::uint64_t position = *located->record_offset;
    const std::uint64_t size = located->bytes.size();
    if (auto members = place_values(table, size, position - table.end())) {
      return NonSummaryArea{located->bytes, position, std::nullopt, members};
    }
    return NonSummaryArea{located->bytes, position, summary_value_in_area(table, position, size)};
  }
  std::uint64_t cursor = table.end();
  for (std::uint16_t i = 0; i < table.count; ++i) {
    const std::uint16_t length = table.value_length(i);
    if (table.summary(i) && fits(record, cursor, length)) cursor += length;
  }
  return NonSummaryArea{record.subspan(cursor)};
}

bool is_bare_type_word(Bytes value) {
  return value.size() == 2 && is_bare_type_word_value(u16_at(value, 0));
}

// The item past its type word, marked as having none, when the word can be stripped.
std::optional<Item> without_type_word(const Item& item) {
  if ((item.flags & item_flag_no_type_word) != 0 || item.value.size() < 2) return std::nullopt;
  if (!is_known_type_word(u16_at(item.value, 0))) return std::nullopt;
  return Item{item.value.subspan(2), item.name_id, static_cast<std::uint16_t>(item.flags | item_flag_no_type_word),
              item.in_non_summary_area};
}

// Old files store some names (From among them) as a value of type word 0x0700: the name's text, then
// 8 bytes that are not text. The name, as a text item without a type word, when the value holds the
// word and the trailer.
std::optional<Item> stored_name(const Item& item) {
  constexpr std::uint16_t name_type_word = 0x0700;
  constexpr std::size_t name_trailer_bytes = 8;
  if ((item.flags & item_flag_no_type_word) != 0 || item.value.size() < 2 + name_trailer_bytes) return std::nullopt;
  if (u16_at(item.value, 0) != name_type_word) return std::nullopt;
  return Item{item.value.subspan(2, item.value.size() - 2 - name_trailer_bytes), item.name_id,
              static_cast<std::uint16_t>(item.flags | item_flag_no_type_word), item.in_non_summary_area};
}

double float_at(Bytes value) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | value[static_cast<std::size_t>(i)];
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The shortest decimal text that reads back as the same double, never in exponent form.
std::string shortest_decimal(double d) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

bool is_displayed_as_integer(double d) {
  return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < integer_display_limit;
}

std::string integer_or_decimal(double d) {
  if (is_displayed_as_integer(d)) return fmt::format("{}", static_cast<std::int64_t>(d));
  return shortest_decimal(d);
}

// Stored text as display text: LMBCS decoded strictly, NUL separators shown as line breaks. None
// when the bytes are not text (a sequence that does not decode, or a control character).
std::optional<std::string> decode_stored_text(Bytes value) {
  if (value.empty() || value[0] == 0) return std::nullopt;
  auto text = decode_lmbcs_strict(value);
  if (!text) return std::nullopt;
  for (char& c : *text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) {
      c = '\n';
    } else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return std::nullopt;
    } else if (u == 0x7F) {
      return std::nullopt;
    }
  }
  // C1 controls (U+0080 to U+009F, encoded C2 80 to C2 9F) are not text either.
  for (std::size_t i = 0; i + 1 < text->size(); ++i) {
    if (static_cast<unsigned char>((*text)[i]) == 0xC2 && static_cast<unsigned char>((*text)[i + 1]) < 0xA0) {
      return std::nullopt;
    }
  }
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

// A text list read from its first byte, as values of text names are at times stored without a
// type word: a count, not 0, that many lengths, and texts that fill the rest exactly.
std::optional<TextListEntries> text_list_from_first_byte(Bytes value) {
  return text_list_entries(Item{value, 0, item_flag_no_type_word});
}

bool is_text_kind(ValueKind kind) {
  return kind == ValueKind::Text || kind == ValueKind::TextList || kind == ValueKind::Rfc822Text;
}

// Whether stored bytes are text as decode_stored_text reads them. Bytes that are plain text, single
// high bytes (the default group's code page, whose every character is printable) or NULs after the
// first byte are text without decoding; only group bytes need the converter.
bool is_stored_text(Bytes value) {
  if (value.empty() || is_plain_text(value)) return true;
  const bool without_groups = value[0] != 0 && std::all_of(value.begin(), value.end(), [](std::uint8_t b) {
    return b == 0 || b >= 0x80 || is_plain_text_byte(b);
  });
  return without_groups || decode_stored_text(value).has_value();
}

bool is_finite_number(Bytes eight) { return eight.size() == 8 && std::isfinite(float_at(eight)); }

bool is_stored_time(Bytes eight) { return format_stored_timedate(eight).has_value(); }

bool is_time_element(Bytes eight) {
  return std::all_of(eight.begin(), eight.end(), [](std::uint8_t b) { return b == 0; }) || is_stored_time(eight);
}

// A range list (after its type word) whose counts add up to its length and whose elements are sound.
bool is_sound_range_list(Bytes v, bool (*element)(Bytes)) {
  if (v.size() < 4) return false;
  const std::uint64_t singles = u16_at(v, 0);
  const std::uint64_t pairs = u16_at(v, 2);
  if ((singles == 0 && pairs == 0) || v.size() != 4 + 8 * singles + 16 * pairs) return false;
  for (std::uint64_t at = 4; at < v.size(); at += 8) {
    if (!element(v.subspan(at, 8))) return false;
  }
  return true;
}

bool is_sound_fixed_list(Bytes v, std::uint64_t element_size) {
  return v.size() >= 2 && u16_at(v, 0) != 0 && v.size() == 2 + element_size * u16_at(v, 0);
}

std::vector<std::string> decode_entries(const TextListEntries& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const Bytes entry : entries) texts.push_back(decode_lmbcs(entry));
  return texts;
}

using ElementFormatter = std::function<std::string(Bytes)>;

std::optional<std::string> format_range_list(const Item& item, const ElementFormatter& element) {
  const Bytes v = strip_type_word(item);
  if (v.size() < 4) return std::nullopt;
  const std::uint64_t singles = u16_at(v, 0);
  const std::uint64_t pairs = u16_at(v, 2);
  if (singles == 0 && pairs == 0) return std::nullopt;
  if (v.size() != 4 + 8 * singles + 16 * pairs) return std::nullopt;
  std::string out;
  const auto append = [&](std::string part) {
    if (!out.empty()) out += "; ";
    out += part;
  };
  for (std::uint64_t i = 0; i < singles; ++i) append(element(v.subspan(4 + 8 * i, 8)));
  for (std::uint64_t i = 0; i < pairs; ++i) {
    const std::uint64_t at = 4 + 8 * singles + 16 * i;
    append(fmt::format("{} - {}", element(v.subspan(at, 8)), element(v.subspan(at + 8, 8))));
  }
  return out;
}

std::optional<std::vector<std::string>> decode_fixed_list(const Item& item, std::uint64_t element_size,
                                                          const std::function<std::string(Bytes)>& element) {
  const Bytes v = strip_type_word(item);
  if (v.size() < 2) return std::nullopt;
  const std::uint64_t count = u16_at(v, 0);
  if (count == 0 || v.size() != 2 + element_size * count) return std::nullopt;
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(element(v.subspan(2 + element_size * i, element_size)));
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += "; ";
    out += parts[i];
  }
  return out;
}

std::string format_text_value(const Item& item) {
  if (is_plain_text(item.value)) return format_printable_text(item);
  if (auto text = decode_stored_text(strip_type_word(item))) return *text;
  if (auto lossy = decode_lossy_text(item)) return *lossy;
  return format_hex_preview(item.value);
}

std::string format_time_value(const Item& item) {
  if (item.value.size() < 8) return format_raw_value(item);
  if (auto t = format_stored_timedate(item.value.first(8))) return *t;
  return format_hex_preview(item.value);
}

// Civil date from days since 1970-01-01 on the proleptic Gregorian calendar.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void reset_item_table(ItemTable& table, std::uint16_t declared_count) {
  table.status = ItemTable::Complete{};
  table.items.clear();
  table.absent_name_ids.clear();
  table.absent.clear();
  table.declared_count = declared_count;
  table.descriptor_count = declared_count;
}

}  // namespace

std::string_view value_kind_name(ValueKind kind) {
  static constexpr std::string_view names[] = {
      "Text", "Text list", "RFC822 text", "Number", "Number range", "Time", "Time range", "Formula",
      "Rich text", "Attachment / object", "HTML", "MIME part", "Note reference list", "Doc link list", "Unknown"};
  return names[static_cast<std::size_t>(kind)];
}

namespace {

// Whether a value's bytes make sense as what its type word, or without one its flags and the kind
// of its name, say it is: a time that decodes to a plausible date, a number that is finite, a list
// whose counts and lengths add up to its length, text that decodes, rich text whose records end at
// its end, a placeholder of zero bytes. Formulas and objects are taken as they stand.
bool value_makes_sense(Bytes v, std::uint16_t flags, ValueKind name_kind) {
  if (v.empty()) return true;
  if ((flags & item_flag_placeholder) != 0) return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
  if (is_text_kind(name_kind) && text_list_from_first_byte(v)) return true;
  const bool typed = (flags & item_flag_no_type_word) == 0 && v.size() >= 2;
  if (typed && is_known_type_word(u16_at(v, 0))) {
    const Bytes rest = v.subspan(2);
    if (rest.empty()) return true;
    switch (u16_at(v, 0)) {
      case 0x0001: return holds_rich_text(v, 2);
      case 0x0004: return is_sound_fixed_list(rest, 16);
      case 0x0007: return is_sound_fixed_list(rest, 40);
      case 0x0300: return is_finite_number(rest);
      case 0x0301: return is_sound_range_list(rest, is_finite_number);
      case 0x0400: return is_stored_time(rest);
      case 0x0401: return is_sound_range_list(rest, is_time_element);
      case 0x0500: return is_stored_text(rest);
      case 0x0501: return text_list_from_first_byte(rest).has_value();
      default: return true;
    }
  }
  if (typed) {
    if (auto name = stored_name(Item{v, 0, flags})) return is_stored_text(name->value);
  }
  switch (name_kind) {
    case ValueKind::RichText: return holds_rich_text(v, 0);
    case ValueKind::Text:
    case ValueKind::TextList:
    case ValueKind::Rfc822Text: return is_stored_text(v);
    case ValueKind::Number: return is_finite_number(v);
    case ValueKind::NumberRange: return is_sound_range_list(v, is_finite_number);
    case ValueKind::Time: return is_stored_time(v);
    case ValueKind::TimeRange: return is_sound_range_list(v, is_time_element);
    default: return (flags & item_flag_no_type_word) != 0;
  }
}

void add_absent_item(ItemTable& table, std::uint16_t name_id, std::uint16_t flags) {
  AbsentItem::Reason reason = (flags & item_flag_summary) != 0 ? AbsentItem::Reason::SummaryPastEnd
                                                                : AbsentItem::Reason::NonSummaryUnread;
  if ((flags & item_flag_placeholder) != 0) reason = AbsentItem::Reason::Placeholder;
  table.absent_name_ids.push_back(name_id);
  table.absent.push_back(AbsentItem{name_id, flags, reason});
}

std::uint16_t descriptor_flags(Bytes record, std::uint64_t at) {
  return static_cast<std::uint16_t>(record[at + 2] | (record[at + 3] << 8));
}

// Fills `table` (emptied first; its lists keep their capacity) from the descriptors and values.
void fill_item_table(ItemTable& table, Bytes record, std::uint16_t item_count, std::uint64_t table_offset,
                     const std::optional<NonSummaryArea>& area) {
  reset_item_table(table, item_count);
  const std::uint64_t length = record.size();
  const DescriptorTable descriptors{record, table_offset, item_count};
  const std::uint64_t table_end = descriptors.end();
  if (table_end > length) {
    table.status = ItemTable::TablePastEnd{table_end, length};
    return;
  }
  std::uint64_t cursor = table_end;
  std::uint64_t area_cursor = 0;
  if (area && area->members) {
    // The lengths placed every value: each comes from its place, one after another.
    for (std::uint16_t i = 0; i < item_count; ++i) {
      const std::uint64_t at = table_offset + 8ull * i;
      const bool in_area = area->members->holds(descriptors, i);
      std::uint64_t& place = in_area ? area_cursor : cursor;
      const Bytes value = (in_area ? area->bytes : record).subspan(place, descriptors.value_length(i));
      place += value.size();
      table.items.push_back(Item{value, u16_at(record, at), descriptor_flags(record, at), in_area});
    }
    return;
  }
  for (std::uint16_t i = 0; i < item_count; ++i) {
    const std::uint64_t at = table_offset + 8ull * i;
    const std::uint16_t name_id = u16_at(record, at);
    const std::uint16_t flags = descriptor_flags(record, at);
    const std::uint16_t value_length = descriptors.value_length(i);
    const bool summary = (flags & item_flag_summary) != 0;
    const bool summary_in_record = summary && !(area && area->summary_item_inside == i);
    if (summary_in_record && area && area->record_offset && cursor < *area->record_offset + area->bytes.size() &&
        cursor + value_length > *area->record_offset) {
      cursor = *area->record_offset + area->bytes.size();  // the value would overlap the area
    }
    std::optional<Bytes> value;
    bool in_area = false;
    if (summary_in_record && fits(record, cursor, value_length)) {
      value = record.subspan(cursor, value_length);
      cursor += value_length;
    } else if (area && fits(area->bytes, area_cursor, value_length)) {
      // Non-summary values, and summary values kept with them (those too long for the record: real
      // files keep them with the non-summary values, in descriptor order), come from the area.
      value = area->bytes.subspan(area_cursor, value_length);
      area_cursor += value_length;
      in_area = true;
    } else if (summary && std::holds_alternative<ItemTable::Complete>(table.status)) {
      table.status = ItemTable::ValuePastEnd{i, value_length, length > cursor ? length - cursor : 0};
    }
    if (value) {
      table.items.push_back(Item{*value, name_id, flags, in_area});
    } else {
      add_absent_item(table, name_id, flags);
    }
  }
}

// ODS 40 and below: the area at the non-summary position (a byte offset in the file) of the
// non-summary size, located in the file (locate_area), when the lengths place the values
// (place_values), or the non-summary values fill it exactly.
std::optional<NonSummaryArea> legacy_area(const Database& db, const NoteHeader& note, Bytes record,
                                         const std::optional<LocatedArea>& located) {
  if (!located) return std::nullopt;
  const DescriptorTable table{record, note_header_length(db.ods()), note.item_count};
  if (table.end() > record.size()) return std::nullopt;
  const Bytes area = located->bytes;
  const std::uint64_t size = area.size();
  if (auto members = place_values(table, size, record.size() - table.end())) {
    return NonSummaryArea{area, std::nullopt, std::nullopt, members};
  }
  if (sum_non_summary_lengths(record, note.item_count, table.offset) == size) return NonSummaryArea{area};
  return std::nullopt;
}

// Fills `table` with the values where the chosen layout places them.
void fill_from_layout(ItemTable& table, Bytes record, std::uint16_t declared_count, std::uint64_t table_offset,
                      const detail::ValueLayout& layout, std::optional<Bytes> area) {
  using Form = detail::ValueLayout::Form;
  reset_item_table(table, declared_count);
  table.descriptor_count = layout.count;
  const DescriptorTable descriptors{record, table_offset, layout.count};
  std::uint64_t cursor = descriptors.end();
  std::uint64_t other_cursor = 0;  // in the area, or (summary values first) after the summary values
  if (layout.form == Form::SummaryFirst) {
    other_cursor = cursor;
    for (std::uint16_t i = 0; i < layout.count; ++i) other_cursor += descriptors.summary(i) ? descriptors.value_length(i) : 0;
  }
  for (std::uint16_t i = 0; i < layout.count; ++i) {
    const std::uint64_t at = table_offset + 8ull * i;
    const std::uint16_t name_id = u16_at(record, at);
    const std::uint16_t flags = descriptor_flags(record, at);
    const std::uint16_t length = descriptors.value_length(i);
    const bool summary = descriptors.summary(i);
    bool elsewhere = false;  // in the area, or after the summary values
    switch (layout.form) {
      case Form::ByFlags: elsewhere = !summary; break;
      case Form::Area: elsewhere = layout.in_area[i]; break;
      case Form::DescriptorOrder: break;
      case Form::SummaryFirst: elsewhere = !summary; break;
      case Form::NonSummaryUnread:
        if (!summary) {
          add_absent_item(table, name_id, flags);
          continue;
        }
        break;
    }
    const Bytes from = elsewhere && layout.form != Form::SummaryFirst ? *area : record;
    std::uint64_t& place = elsewhere ? other_cursor : cursor;
    table.items.push_back(Item{from.subspan(place, length), name_id, flags, elsewhere});
    place += length;
  }
}

// Reads the table in the layout whose values make sense (see value_layout.hpp); where none stands
// out, as the lengths and flags place the values (fill_item_table).
void read_in_layout(ItemTable& table, Bytes record, std::uint16_t item_count, std::uint64_t table_offset,
                    const std::optional<LocatedArea>& area, bool newer, const std::vector<std::uint8_t>& name_kinds,
                    std::uint8_t sequence_byte, const std::function<std::optional<NonSummaryArea>()>& older_area) {
  detail::LayoutQuestion question;
  question.record = record;
  question.table_offset = table_offset;
  question.stated_count = item_count;
  if (area) {
    question.area = area->bytes;
    question.area_record_offset = area->record_offset;
  }
  question.newer = newer;
  if (!name_kinds.empty()) question.name_count = static_cast<std::uint32_t>(name_kinds.size());
  question.sequence_byte = sequence_byte;
  question.makes_sense = [&](std::uint16_t name_id, std::uint16_t flags, Bytes value) {
    const ValueKind kind = name_id < name_kinds.size() ? static_cast<ValueKind>(name_kinds[name_id]) : ValueKind::Unknown;
    return value_makes_sense(value, flags, kind);
  };
  const detail::LayoutAnswer answer = detail::choose_value_layout(question);
  if (answer.outcome == detail::LayoutOutcome::Chosen) {
    fill_from_layout(table, record, item_count, table_offset, answer.layout,
                     area ? std::optional<Bytes>(area->bytes) : std::nullopt);
    return;
  }
  fill_item_table(table, record, item_count, table_offset, older_area());
}

}  // namespace

ItemTable parse_item_table(Bytes record, std::uint16_t item_count, std::uint64_t table_offset,
                           std::optional<Bytes> non_summary_area) {
  ItemTable table;
  const std::optional<LocatedArea> area =
      non_summary_area ? std::optional<LocatedArea>(LocatedArea{*non_summary_area, std::nullopt}) : std::nullopt;
  read_in_layout(table, record, item_count, table_offset, area, false, {}, 0, [&] {
    return separate_area(DescriptorTable{record, table_offset, item_count}, non_summary_area);
  });
  return table;
}

std::optional<std::uint64_t> sum_non_summary_lengths(Bytes record, std::uint16_t item_count,
                                                     std::uint64_t table_offset) {
  if (!fits(record, table_offset, 8ull * item_count)) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::uint16_t i = 0; i < item_count; ++i) {
    const std::uint64_t at = table_offset + 8ull * i;
    if ((record[at + 2] & item_flag_summary) == 0) sum += u16_at(record, at + 4);
  }
  return sum;
}

Bytes note_record_bytes(const Database& db, const NoteHeader& note) {
  const Bytes bytes = db.bytes();
  if (note.file_offset > bytes.size()) return {};
  const std::uint64_t extent = std::max<std::uint64_t>(note.record_size, note.summary_slot_length);
  return bytes.subspan(note.file_offset, std::min<std::uint64_t>(extent, bytes.size() - note.file_offset));
}

void read_item_table(const Database& db, const NoteHeader& note, ItemTable& table) {
  const Bytes bytes = db.bytes();
  if (note.file_offset > bytes.size()) {
    reset_item_table(table, note.item_count);
    table.status = ItemTable::TablePastEnd{0, 0};
    return;
  }
  // A deletion stub ends before the table: it has no items, and that is its complete state.
  if (is_deletion_stub(note, db.ods())) {
    reset_item_table(table, note.item_count);
    return;
  }
  const Bytes record = note_record_bytes(db, note);
  const std::uint64_t table_offset = note_header_length(db.ods());
  const bool newer = db.ods().uses_newer_layouts();
  const std::optional<LocatedArea> area = locate_area(db, note, record);
  read_in_layout(table, record, note.item_count, table_offset, area, newer, build_item_name_ids(db).kinds,
                 static_cast<std::uint8_t>(note.sequence & 0xFF), [&] {
                   return newer ? newer_non_summary_area(db, note, record, area) : legacy_area(db, note, record, area);
                 });
}

ItemTable read_item_table(const Database& db, const NoteHeader& note) {
  ItemTable table;
  read_item_table(db, note, table);
  return table;
}

std::optional<Bytes> legacy_non_summary_area(const Database& db, const NoteHeader& note) {
  if (db.ods().uses_newer_layouts()) return std::nullopt;
  const Bytes record = note_record_bytes(db, note);
  if (auto area = legacy_area(db, note, record, locate_area(db, note, record))) return area->bytes;
  return std::nullopt;
}

std::vector<Item> read_note_items(const Database& db, const NoteHeader& note) {
  return read_item_table(db, note).items;
}

Bytes strip_type_word(const Item& item) {
  if (auto stripped = without_type_word(item)) return stripped->value;
  return item.value;
}

ValueKind detect_value_kind(const Item& item, ValueKind fallback) {
  if ((item.flags & item_flag_no_type_word) != 0 || item.value.size() < 2) return fallback;
  // A value of a text name that reads as a text list from its first byte is one, whatever word its
  // count makes: a list of one text starts with the word of rich text.
  if (is_text_kind(fallback) && text_list_from_first_byte(item.value)) return ValueKind::TextList;
  switch (u16_at(item.value, 0)) {
    case 0x0001: return ValueKind::RichText;
    case 0x0003: return ValueKind::AttachmentObject;
    case 0x0004: return ValueKind::NoteReferenceList;
    case 0x0007: return ValueKind::DocLinkList;
    case 0x0300: return ValueKind::Number;
    case 0x0301: return ValueKind::NumberRange;
    case 0x0400: return ValueKind::Time;
    case 0x0401: return ValueKind::TimeRange;
    case 0x0500: return ValueKind::Text;
    case 0x0501: return ValueKind::TextList;
    case 0x0600:
    case 0x0601: return ValueKind::Formula;
    default: return fallback;
  }
}

ValueKind kind_from_name_descriptor(const BucketDescriptorBlock& block, std::uint16_t name_id) {
  const std::uint8_t value_class = name_id < block.value_classes.size() ? block.value_classes[name_id] : 255;
  const std::uint8_t subtype = name_id < block.value_subtypes.size() ? block.value_subtypes[name_id] : 255;
  switch (value_class) {
    case 0:
      switch (subtype) {
        case 1: return ValueKind::RichText;
        case 3: return ValueKind::AttachmentObject;
        case 4: return ValueKind::NoteReferenceList;
        case 7: return ValueKind::DocLinkList;
        case 21: return ValueKind::Html;
        case 24: return ValueKind::MimePart;
        default: return ValueKind::Unknown;
      }
    case 3: return subtype == 1 ? ValueKind::NumberRange : ValueKind::Number;
    case 4: return subtype == 1 ? ValueKind::TimeRange : ValueKind::Time;
    case 5: return subtype == 1 ? ValueKind::TextList : (subtype == 2 ? ValueKind::Rfc822Text : ValueKind::Text);
    case 6: return ValueKind::Formula;
    default: return ValueKind::Unknown;
  }
}

std::vector<std::uint8_t> collect_item_kinds(const BucketDescriptorBlock& block, std::uint16_t first,
                                             std::size_t end) {
  std::vector<std::uint8_t> kinds;
  for (std::size_t id = first; id < end && id <= 0xFFFF; ++id) {
    kinds.push_back(static_cast<std::uint8_t>(kind_from_name_descriptor(block, static_cast<std::uint16_t>(id))));
  }
  return kinds;
}

ItemNameTable read_item_name_table(const Database& db) {
  NsfResult<std::optional<BucketDescriptorBlock>> block = read_bucket_descriptor_block(db);
  if (!block || !block->has_value()) return {};
  BucketDescriptorBlock& bdb = **block;
  ItemNameTable table;
  table.kinds = collect_item_kinds(bdb, 0, bdb.names.size());
  table.names = std::move(bdb.names);
  return table;
}

std::optional<std::string_view> printable_text_view(const Item& item, ValueKind kind) {
  if (item.value.empty() || is_bare_type_word(item.value)) return std::nullopt;
  Bytes value = item.value;
  if (auto stripped = without_type_word(item)) {
    kind = detect_value_kind(item, kind);
    value = stripped->value;
  }
  switch (kind) {
    case ValueKind::Text:
    case ValueKind::Rfc822Text:
    case ValueKind::Formula:
    case ValueKind::Html:
    case ValueKind::MimePart:
    case ValueKind::Unknown:
      if (value.empty() || is_bare_type_word(value) || !is_plain_text(value)) return std::nullopt;
      return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
    default: return std::nullopt;
  }
}

std::string format_item_value(const Item& item, ValueKind kind) {
  if (item.value.empty() || is_bare_type_word(item.value)) return {};
  if (is_text_kind(kind)) {
    if (auto list = text_list_from_first_byte(item.value)) return join(decode_entries(*list));
  }
  if (auto name = stored_name(item)) return format_item_value(*name, ValueKind::Text);
  if (auto stripped = without_type_word(item)) return format_item_value(*stripped, detect_value_kind(item, kind));
  if (auto text = printable_text_view(item, kind)) return std::string(*text);
  switch (kind) {
    case ValueKind::RichText:
      // Only bytes that hold rich text are shown as such; other bytes under such a name are not.
      if (holds_rich_text(item.value, 0)) return "(rich text)";
      return format_raw_value(item);
    case ValueKind::AttachmentObject: return "(attachment / object)";
    case ValueKind::TextList:
      if (auto list = decode_text_list(item)) return join(*list);
      return format_text_value(item);
    case ValueKind::NumberRange:
      if (auto r = format_range_list(item, format_number_value)) return *r;
      return format_item_value(item, ValueKind::Number);
    case ValueKind::Number: {
      if (item.value.size() < 8) return format_raw_value(item);
      const double d = float_at(item.value);
      if (!std::isfinite(d)) return format_hex_preview(item.value);
      return integer_or_decimal(d);
    }
    case ValueKind::TimeRange:
      if (auto r = format_range_list(item, format_time_element)) return *r;
      return format_time_value(item);
    case ValueKind::Time: return format_time_value(item);
    case ValueKind::NoteReferenceList:
      if (auto list = decode_unid_list(item)) return join(*list);
      return format_hex_preview(item.value);
    case ValueKind::DocLinkList:
      if (auto list = decode_doc_link_list(item)) return join(*list);
      return format_hex_preview(item.value);
    case ValueKind::Unknown: return format_raw_value(item);
    case ValueKind::Text:
    case ValueKind::Rfc822Text:
    case ValueKind::Formula:
    case ValueKind::Html:
    case ValueKind::MimePart: return format_text_value(item);
  }
  return format_raw_value(item);
}

std::string format_raw_value(const Item& item) {
  if (item.value.empty()) return {};
  if (auto stripped = without_type_word(item)) return format_raw_value(*stripped);
  const Bytes v = item.value;
  if (is_plain_text(v)) return format_printable_text(item);
  switch (v.size()) {
    case 1: return fmt::format("{}", v[0]);
    case 2: return is_bare_type_word(v) ? std::string() : fmt::format("{}", u16_at(v, 0));
    case 4: return fmt::format("{}", detail::u32_at(v, 0));
    case 8: {
      if (auto t = format_stored_timedate(v)) return *t;
      const double d = float_at(v);
      if (d == 0 || (std::isfinite(d) && std::fabs(d) < integer_display_limit && std::fabs(d) >= 0.0001)) {
        return integer_or_decimal(d);
      }
      return format_hex_preview(v);
    }
    default: return format_hex_preview(v);
  }
}

std::string format_printable_text(const Item& item) {
  const Bytes v = strip_type_word(item);
  std::string out;
  out.reserve(v.size());
  for (const std::uint8_t b : v) out += is_plain_text_byte(b) ? static_cast<char>(b) : '.';
  return out;
}

std::optional<std::string> decode_lossy_text(const Item& item) {
  const Bytes v = strip_type_word(item);
  if (v.empty()) return std::nullopt;
  std::uint64_t printable = 0, textual = 0;
  for (const std::uint8_t b : v) {
    const bool p = b >= 0x20 && b <= 0x7E;
    printable += p;
    textual += p || b == 0 || b == '\t' || b == '\n' || b == '\r';
  }
  if (printable <= 7 || 10 * textual < 9 * v.size() || v[0] == 0) return std::nullopt;
  std::string out;
  out.reserve(v.size());
  for (const std::uint8_t b : v) out += b == 0 ? '\n' : (is_plain_text_byte(b) ? static_cast<char>(b) : '.');
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string format_hex_preview(Bytes value) {
  std::string out;
  for (std::size_t i = 0; i < std::min<std::size_t>(value.size(), 16); ++i) {
    if (i != 0) out += ' ';
    out += fmt::format("{:02x}", value[i]);
  }
  if (value.size() > 16) out += " ...";
  return out;
}

std::string format_hex_run(Bytes value) {
  std::string out;
  out.reserve(2 * value.size());
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : value) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string format_number_value(Bytes eight) {
  const double d = eight.size() == 8 ? float_at(eight) : 0.0;
  return integer_or_decimal(d);
}

std::string format_time_element(Bytes eight) {
  if (std::all_of(eight.begin(), eight.end(), [](std::uint8_t b) { return b == 0; })) return "(empty)";
  if (auto t = format_stored_timedate(eight)) return *t;
  return format_hex_preview(eight);
}

std::optional<TextListEntries> text_list_entries(const Item& item) {
  const Bytes v = strip_type_word(item);
  if (v.size() < 4) return std::nullopt;
  const std::uint64_t count = u16_at(v, 0);
  if (count == 0 || !fits(v, 2, 2 * count)) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) total += u16_at(v, 2 + 2 * i);
  if (2 + 2 * count + total != v.size()) return std::nullopt;
  return TextListEntries(v, static_cast<std::uint16_t>(count));
}

std::optional<std::vector<std::string>> decode_text_list(const Item& item) {
  const auto entries = text_list_entries(item);
  if (!entries) return std::nullopt;
  return decode_entries(*entries);
}

std::optional<std::vector<std::string>> decode_unid_list(const Item& item) {
  return decode_fixed_list(item, 16, format_hex_run);
}

std::optional<std::vector<std::string>> decode_doc_link_list(const Item& item) {
  return decode_fixed_list(item, 40, [](Bytes link) {
    return fmt::format("replica {} view {} note {}", format_hex_run(link.subspan(0, 8)),
                       format_hex_run(link.subspan(8, 16)), format_hex_run(link.subspan(24, 16)));
  });
}

std::optional<DecodedTime> decode_timedate(const RawTimedate& raw) { return decode_timedate(Bytes(raw)); }

std::optional<DecodedTime> decode_timedate(Bytes eight) {
  if (eight.size() != 8) return std::nullopt;
  const std::uint32_t ticks = detail::u32_at(eight, 0);
  const std::uint32_t word = detail::u32_at(eight, 4);
  if (!timedate_decodes(ticks, word)) return std::nullopt;
  const std::uint32_t day = word & 0x00FF'FFFFu;
  DecodedTime t;
  t.julian_day = day;
  t.unix_seconds = std::int64_t{day} * 86'400 + ticks / 100 - julian_day_unix_offset;
  t.hundredths = ticks % 100;
  const std::uint32_t zone = word >> 24;
  const auto minutes = static_cast<std::int32_t>((zone & 0x0F) * 60 + ((zone >> 4) & 0x03) * 15);
  t.zone_minutes = (zone & 0x40) != 0 ? minutes : -minutes;
  t.daylight_saving = (zone & 0x80) != 0;
  return t;
}

std::string format_timedate(const DecodedTime& time) {
  const std::int64_t local = time.unix_seconds + std::int64_t{time.zone_minutes} * 60;
  const std::int64_t days = local >= 0 ? local / 86'400 : (local - 86'399) / 86'400;
  const std::int64_t second_of_day = local - days * 86'400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  const std::int32_t offset = time.zone_minutes < 0 ? -time.zone_minutes : time.zone_minutes;
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:02}{}{:02}:{:02}"), year, month, day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, time.hundredths,
                     time.zone_minutes < 0 ? "-" : "+", offset / 60, offset % 60);
}

std::string format_timedate_hex(const RawTimedate& raw) { return format_hex_run(Bytes(raw)); }

std::optional<std::string> format_stored_timedate(Bytes eight) {
  if (eight.size() != 8) return std::nullopt;
  if (auto t = decode_timedate(eight)) return format_timedate(*t);
  const std::uint32_t ticks = detail::u32_at(eight, 0);
  const std::uint32_t day = detail::u32_at(eight, 4) & 0x00FF'FFFFu;
  if (ticks == timedate_no_time && day >= timedate_min_julian_day && day <= timedate_max_julian_day) {
    std::int64_t year = 0;
    unsigned month = 0, day_of_month = 0;
    civil_from_days(std::int64_t{day} - julian_day_unix_offset / 86'400, year, month, day_of_month);
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), year, month, day_of_month);
  }
  if (day == timedate_no_date && ticks <= timedate_max_ticks) {
    return fmt::format(FMT_COMPILE("{:02}:{:02}:{:02}.{:02}"), ticks / 360'000, ticks / 6'000 % 60, ticks / 100 % 60,
                       ticks % 100);
  }
  return std::nullopt;
}

std::string format_unid(const NoteHeader& note) { return format_hex_run(Bytes(note.unid)); }

}  // namespace nsf
