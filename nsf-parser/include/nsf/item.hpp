#pragma once
// A note's fields: the item descriptor table after the note header, the values it points at (inline
// summary values and the non-summary area), the kind of each value, and its display text. TIMEDATE
// values and UNIDs are decoded and formatted here for every other reader and view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nsf/bdb.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"

namespace nsf {

inline constexpr std::uint16_t item_flag_sealed = 0x0002;
inline constexpr std::uint16_t item_flag_summary = 0x0004;
inline constexpr std::uint16_t item_flag_no_type_word = 0x0008;
inline constexpr std::uint16_t item_flag_placeholder = 0x0100;

struct Item {
  Bytes value;  // a slice of the record or of the non-summary area
  std::uint16_t name_id = 0;
  std::uint16_t flags = 0;  // low byte from descriptor offset 2, high byte from offset 3
  // Read from the note's non-summary area, whatever its summary flag says.
  bool in_non_summary_area = false;
};

struct AbsentItem {
  enum class Reason : std::uint8_t {
    Placeholder = 0,       // no value stored
    NonSummaryUnread = 1,  // a non-summary value with no area to read it from
    SummaryPastEnd = 2,    // a summary value that does not fit in the record
  };
  std::uint16_t name_id = 0;
  std::uint16_t flags = 0;
  Reason reason = Reason::Placeholder;
  bool operator==(const AbsentItem&) const = default;
};

struct ItemTable {
  struct Complete {
    bool operator==(const Complete&) const = default;
  };
  struct TablePastEnd {
    std::uint64_t required;
    std::uint64_t available;
    bool operator==(const TablePastEnd&) const = default;
  };
  // The first summary value that did not fit. Later values that fit are still read: real files
  // state record sizes a few bytes short, and keep some summary-flagged values elsewhere.
  struct ValuePastEnd {
    std::uint16_t index;
    std::uint16_t length;
    std::uint64_t remaining;
    bool operator==(const ValuePastEnd&) const = default;
  };
  std::variant<Complete, TablePastEnd, ValuePastEnd> status;
  std::vector<Item> items;
  std::vector<std::uint16_t> absent_name_ids;
  std::vector<AbsentItem> absent;
  std::uint16_t declared_count = 0;
  // The descriptors the table was read with: the declared count, or the count the bytes show where
  // the note header misstates it (more descriptors follow, or fewer are there).
  std::uint16_t descriptor_count = 0;
};

enum class ValueKind : std::uint8_t {
  Text, TextList, Rfc822Text, Number, NumberRange, Time, TimeRange, Formula, RichText, AttachmentObject,
  Html, MimePart, NoteReferenceList, DocLinkList, Unknown,
};
std::string_view value_kind_name(ValueKind kind);

struct DecodedTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t hundredths = 0;
  std::int32_t zone_minutes = 0;  // positive east of Greenwich
  std::uint32_t julian_day = 0;
  bool daylight_saving = false;
  bool operator==(const DecodedTime&) const = default;
};

ItemTable read_item_table(const Database& db, const NoteHeader& note);
// The same into `table`, whose lists keep their capacity: a walk over many notes reads each one's
// items without allocating.
void read_item_table(const Database& db, const NoteHeader& note, ItemTable& table);
// ODS 40 and below: the note's non-summary area, when its position and size are set, it lies within
// the file and the values' lengths fill it (the non-summary values, or those the lengths place there).
std::optional<Bytes> legacy_non_summary_area(const Database& db, const NoteHeader& note);
std::vector<Item> read_note_items(const Database& db, const NoteHeader& note);
ItemTable parse_item_table(Bytes record, std::uint16_t item_count, std::uint64_t table_offset,
                           std::optional<Bytes> non_summary_area);
std::optional<std::uint64_t> sum_non_summary_lengths(Bytes record, std::uint16_t item_count,
                                                     std::uint64_t table_offset);
// The record bytes a note's items are read from: from its offset to its stated size (or, for a note
// read from a summary slot, the slot's length when that is larger), cut at the end of the file.
Bytes note_record_bytes(const Database& db, const NoteHeader& note);

// The value without its leading type word, when the word is a known one and flag 0x08 is clear.
Bytes strip_type_word(const Item& item);
ValueKind detect_value_kind(const Item& item, ValueKind fallback);
ValueKind kind_from_name_descriptor(const BucketDescriptorBlock& block, std::uint16_t name_id);
// One value kind byte per item-name id from `first` up to `end`.
std::vector<std::uint8_t> collect_item_kinds(const BucketDescriptorBlock& block, std::uint16_t first,
                                             std::size_t end);

// The name and value kind of every item-name id, as every reader of a database labels its items.
struct ItemNameTable {
  std::vector<std::string> names;
  std::vector<std::uint8_t> kinds;  // ValueKind bytes
};
// Both lists empty when the database has no bucket descriptor block or it cannot be read: its items
// then have no names and the kind Unknown.
ItemNameTable read_item_name_table(const Database& db);

std::string format_item_value(const Item& item, ValueKind kind);
// What format_item_value gives a value of stored printable text (its bytes after the type word, each
// one printable ASCII, tab or line break), as a view of those bytes; none for every other value.
std::optional<std::string_view> printable_text_view(const Item& item, ValueKind kind);

// The entries of a well-formed text list value (after its type word: a count, the lengths, then the
// texts), as stored: LMBCS, undecoded. Iterating reads no byte outside the value.
class TextListEntries {
 public:
  class Iterator {
   public:
    using value_type = Bytes;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(Bytes value, std::size_t index, std::size_t text_at) : value_(value), index_(index), text_at_(text_at) {}
    Bytes operator*() const { return value_.subspan(text_at_, length()); }
    Iterator& operator++() {
      text_at_ += length();
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    std::size_t length() const {
      return static_cast<std::size_t>(value_[2 + 2 * index_] | (value_[3 + 2 * index_] << 8));
    }
    Bytes value_;
    std::size_t index_ = 0;
    std::size_t text_at_ = 0;
  };
  TextListEntries(Bytes value, std::uint16_t count) : value_(value), count_(count) {}
  std::size_t size() const { return count_; }
  Iterator begin() const { return {value_, 0, 2 + 2 * std::size_t{count_}}; }
  Iterator end() const { return {value_, count_, value_.size()}; }

 private:
  Bytes value_;  // checked: the lengths add up to the texts' bytes
  std::uint16_t count_ = 0;
};
std::optional<TextListEntries> text_list_entries(const Item& item);
// The entries of a text list value decoded to UTF-8; none when the value is not a well-formed list.
std::optional<std::vector<std::string>> decode_text_list(const Item& item);
std::string format_number_value(Bytes eight);
std::string format_hex_preview(Bytes value);
std::string format_hex_run(Bytes value);
std::string format_printable_text(const Item& item);
std::optional<std::string> decode_lossy_text(const Item& item);
std::string format_raw_value(const Item& item);
std::string format_time_element(Bytes eight);
std::optional<std::vector<std::string>> decode_unid_list(const Item& item);
std::optional<std::vector<std::string>> decode_doc_link_list(const Item& item);

std::optional<DecodedTime> decode_timedate(const RawTimedate& raw);
std::optional<DecodedTime> decode_timedate(Bytes eight);  // none also when not exactly 8 bytes

// Whether the two words of a stored time (hundredths of a second, then the Julian day with the zone
// in the top byte) name a real moment: what decode_timedate accepts. Inline for scans that test it
// at every signature.
inline constexpr std::uint32_t timedate_min_julian_day = 2'400'000;
inline constexpr std::uint32_t timedate_max_julian_day = 2'550'000;
inline constexpr std::uint32_t timedate_max_ticks = 8'639'999;
inline bool timedate_decodes(std::uint32_t ticks, std::uint32_t day_word) {
  const std::uint32_t day = day_word & 0x00FF'FFFFu;
  return day >= timedate_min_julian_day && day <= timedate_max_julian_day && ticks <= timedate_max_ticks;
}
std::string format_timedate(const DecodedTime& time);
std::string format_timedate_hex(const RawTimedate& raw);

// A stored time written for reading: an instant as format_timedate writes it; a date without a time
// of day (time part 0xFFFFFFFF, a day decode_timedate accepts) as "1993-03-18"; a time of day without
// a date (day part 0xFFFFFF, ticks decode_timedate accepts) as "13:17:33.52". The last two carry no
// zone and are written as stored, whatever the zone byte holds. None for anything else, both parts
// missing included. Whatever needs an instant uses decode_timedate, which refuses the last two.
inline constexpr std::uint32_t timedate_no_time = 0xFFFF'FFFF;
inline constexpr std::uint32_t timedate_no_date = 0x00FF'FFFF;
std::optional<std::string> format_stored_timedate(Bytes eight);  // none also when not exactly 8 bytes

std::string format_unid(const NoteHeader& note);

}  // namespace nsf
