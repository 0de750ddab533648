#include "nsf/body.hpp"

#include <algorithm>

#include "ascii.hpp"
#include "byte_reader.hpp"
#include "nsf/attachment.hpp"
#include "nsf/item.hpp"

namespace nsf {
namespace {

using detail::u32_at;

constexpr std::uint64_t min_body_object_bytes = 10;
constexpr std::uint16_t rich_text_type_word = 0x0001;
// Above ODS 40 a non-summary position with this bit set is no position: like an RRV summary entry it
// names a summary bucket (low 24 bits, the page-table index) and a slot in it (bits 24 to 30).
constexpr std::uint32_t summary_reference_flag = 0x8000'0000u;

bool is_body_object(Bytes candidate, const NoteHeader& note) {
  return candidate.size() >= min_body_object_bytes && candidate[0] == 0x10 && candidate[1] == 0x00 &&
         u32_at(candidate, 2) == note.non_summary_size && u32_at(candidate, 6) == note.note_id;
}

// The rich-text values among the note's values that make up its body: those read from the
// non-summary area, and those without the summary flag wherever they lie. A value that starts with
// the rich-text type word holds records after it. A value of a rich-text name holds records from its
// start when it is stored without a type word (flag 0x08: the non-summary object above ODS 40 keeps
// its rich text so, and so do the Body items of ODS 17 and 20 files) or when it starts with a record
// instead of a type word (real files keep a summary-flagged Body so, without flag 0x08). Only a value
// that holds rich text (holds_rich_text) is taken: compressed or binary data under a rich-text name is not.
NoteBody render_body(const Database& db, const ItemTable& table) {
  std::vector<CdRecord> records;
  for (const Item& item : table.items) {
    if ((item.flags & item_flag_summary) != 0 && !item.in_non_summary_area) continue;
    const bool typed = (item.flags & item_flag_no_type_word) == 0 && item.value.size() >= 2 &&
                       detail::u16_at(item.value, 0) == rich_text_type_word;
    if (!typed) {
      const bool untyped = (item.flags & item_flag_no_type_word) != 0 ||
                           (strip_type_word(item).size() == item.value.size() && starts_with_cd_record(item.value));
      if (!untyped || !contains_name_id(item.name_id, build_item_name_ids(db).rich_text)) continue;
    }
    const std::uint64_t start = typed ? 2 : 0;
    if (!holds_rich_text(item.value, start)) continue;
    auto more = iterate_cd_records(item.value, start);
    records.insert(records.end(), more.begin(), more.end());
  }
  return render_rich_text(records);
}

std::optional<NoteBody> read_body(const Database& db, const NoteHeader& note, bool read_attachment_bytes) {
  const ItemTable table = read_item_table(db, note);
  NoteBody body = render_body(db, table);
  // With bytes wanted, every file attachment counts as unread until its object has been read.
  for (BodyAttachment& attachment : body.attachments) attachment.unreadable = read_attachment_bytes && attachment.is_file;
  for (const AttachmentRef& ref : list_table_attachments(db, table)) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (read_attachment_bytes) {
      if (auto read = read_attachment_object(db, ref); read.ok()) bytes = std::move(*read);
    }
    const auto slot = std::find_if(body.attachments.begin(), body.attachments.end(), [&](const BodyAttachment& a) {
      return a.is_file && a.bytes.empty() && (a.unreadable || !read_attachment_bytes) &&
             detail::equals_ignoring_ascii_case(a.name, ref.file_name);
    });
    const bool listed = slot != body.attachments.end();
    if (!listed) body.attachments.push_back(BodyAttachment{ref.file_name, {}, true, read_attachment_bytes});
    BodyAttachment& target = listed ? *slot : body.attachments.back();
    if (bytes) {
      target.bytes = std::move(*bytes);
      target.unreadable = false;
    }
  }
  if (is_blank_body(body)) return std::nullopt;
  return body;
}

}  // namespace

std::optional<NoteBody> read_note_body(const Database& db, const NoteHeader& note) { return read_body(db, note, true); }

std::optional<NoteBody> read_note_body_text(const Database& db, const NoteHeader& note) {
  return read_body(db, note, false);
}

std::optional<Bytes> locate_body_object(const Database& db, const NoteHeader& note) {
  if (!db.ods().uses_newer_layouts()) return legacy_non_summary_area(db, note);
  return locate_non_summary_object(db, note);
}

std::optional<Bytes> locate_non_summary_object(const Database& db, const NoteHeader& note) {
  if (!db.ods().uses_newer_layouts()) return std::nullopt;
  const Bytes bytes = db.bytes();
  const std::uint32_t position = note.non_summary_position;
  const std::uint64_t size = note.non_summary_size;
  if (position == 0 || size < min_body_object_bytes) return std::nullopt;
  if ((position & summary_reference_flag) != 0) {
    const auto slot = static_cast<std::uint16_t>((position >> 24) & 0x7F);
    const auto place = non_summary_slot(db, position & 0xFFFFu, slot);
    if (!place || place->length < size || !detail::fits(bytes, place->offset, size)) return std::nullopt;
    const Bytes candidate = bytes.subspan(place->offset, size);
    if (!is_body_object(candidate, note)) return std::nullopt;
    return candidate;
  }
  // Bits 16 to 19 of a direct position can carry something other than the position (as the summary
  // page table's entries can): real files place such objects at the position without them.
  for (const std::uint32_t units : {position, position & ~0x000F'0000u}) {
    const std::uint64_t at = detail::units_to_bytes(units);
    if (!detail::fits(bytes, at, size)) continue;
    const Bytes candidate = bytes.subspan(at, size);
    if (is_body_object(candidate, note)) return candidate;
  }
  return std::nullopt;
}

}  // namespace nsf
