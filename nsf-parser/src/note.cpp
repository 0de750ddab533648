#include "nsf/note.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "byte_reader.hpp"
#include "nsf/bdb.hpp"

namespace nsf {
namespace {

using detail::fits;
using detail::u16_at;
using detail::u32_at;
using detail::units_to_bytes;

constexpr std::uint64_t legacy_bucket_entries_at = 10;
constexpr std::uint64_t bucket_entries_at = 32;
constexpr std::uint32_t summary_flag = 0x8000'0000u;
constexpr std::uint64_t page_table_page_entries = 567;
constexpr std::uint64_t page_table_entry_stride = 14;
constexpr std::uint64_t summary_bucket_min_bytes = 66;
// The table of non-summary bucket pages in the superblock body: 6-byte entries, the page first.
constexpr std::uint64_t non_summary_table_at = 8'276;
constexpr std::uint64_t non_summary_entry_stride = 6;

WithheldReason foreign_from(Bytes record) {
  std::uint16_t signature = 0;
  if (!record.empty()) signature = record[0];
  if (record.size() >= 2) signature = u16_at(record, 0);
  return {WithheldReason::Foreign{signature}};
}

// ---- buckets -----------------------------------------------------------------------------------

// Accepts buckets one by one, refusing any that overlaps one already accepted, and keeps the account
// of every refused position.
class BucketCollector {
 public:
  BucketCollector(Bytes bytes, std::uint64_t size, std::uint8_t sig0, std::uint8_t sig1, std::uint64_t min_size)
      : bytes_(bytes), sig0_(sig0), sig1_(sig1), min_size_(min_size) {
    out_.bucket_size = size;
  }

  void offer(std::uint64_t position, bool named_by_header) {
    const std::uint64_t size = out_.bucket_size;
    if (!fits(bytes_, position, size)) return skip(position, SkippedBucket::Reason::PastEnd, named_by_header);
    if (size < min_size_) return skip(position, SkippedBucket::Reason::TooSmall, named_by_header);
    if (bytes_[position] != sig0_ || bytes_[position + 1] != sig1_) {
      return skip(position, SkippedBucket::Reason::BadSignature, named_by_header);
    }
    const auto after = accepted_.upper_bound(position);
    const bool overlaps_next = after != accepted_.end() && after->first < position + size;
    const bool overlaps_previous = after != accepted_.begin() && std::prev(after)->second > position;
    if (overlaps_next || overlaps_previous) {
      return skip(position, SkippedBucket::Reason::Overlapping, named_by_header);
    }
    accepted_.emplace(position, position + size);
    out_.positions.push_back(position);
  }

  RrvBuckets take() { return std::move(out_); }

 private:
  void skip(std::uint64_t position, SkippedBucket::Reason reason, bool named_by_header) {
    ++out_.skipped_total;
    if (out_.skipped.size() >= max_recorded_skipped_buckets) return;
    SkippedBucket s{position, reason, {}, named_by_header};
    if (fits(bytes_, position, 2)) s.observed = {bytes_[position], bytes_[position + 1]};
    out_.skipped.push_back(s);
  }

  Bytes bytes_;
  std::uint8_t sig0_, sig1_;
  std::uint64_t min_size_;
  std::map<std::uint64_t, std::uint64_t> accepted_;  // start -> end
  RrvBuckets out_;
};

// ---- entries -----------------------------------------------------------------------------------

struct DirectEntry {
  std::uint32_t note_id;
  std::uint64_t offset;  // byte offset of the record
  SlotLocation location;
};
struct SummaryEntry {
  std::uint32_t note_id;
  std::uint32_t bucket_index;
  std::uint16_t slot;
};

// Calls `direct` and `summary` for every non-empty entry of every bucket, in walk order.
template <class Direct, class Summary>
void for_each_entry(const Database& db, const RrvBuckets& buckets, Direct&& direct, Summary&& summary) {
  const Bytes bytes = db.bytes();
  const std::uint64_t size = buckets.bucket_size;
  for (const std::uint64_t position : buckets.positions) {
    const Bytes bucket = bytes.subspan(position, size);
    std::uint32_t note_id = u32_at(bucket, 6);
    if (!db.ods().uses_newer_layouts()) {
      for (std::uint64_t at = legacy_bucket_entries_at; at + 4 <= size; at += 4, note_id += 4) {
        const std::uint32_t offset = u32_at(bucket, at);
        if (offset == 0 || offset == 0xFFFF'FFFFu) continue;
        direct(DirectEntry{note_id, offset, {SlotLocation::ByteOffset{offset}}});
      }
      continue;
    }
    for (std::uint64_t at = bucket_entries_at; at + 8 <= size; at += 8, note_id += 4) {
      const std::uint32_t word = u32_at(bucket, at);
      if ((word & summary_flag) == 0) {
        if (word == 0 || word == 0x7FFF'FFFFu) continue;
        direct(DirectEntry{note_id, units_to_bytes(word), {SlotLocation::RrvPosition{word}}});
        continue;
      }
      const std::uint32_t index = word & 0x00FF'FFFFu;
      if (index == 0 || index == 0x00FF'FFFFu) continue;
      const auto slot = static_cast<std::uint16_t>((bucket[at + 5] & 7u) * 256u + bucket[at + 4]);
      summary(SummaryEntry{note_id, index, slot});
    }
  }
}

// ---- summary buckets ---------------------------------------------------------------------------

// The page table of summary buckets, read in place: G - 1 pages of 567 entries each (their page
// numbers in the superblock body, their entries in the file), then B entries held in the body.
// Nothing is materialised, so the counts the file states never size an allocation.
class SummaryPageTable {
 public:
  SummaryPageTable() = default;
  SummaryPageTable(Bytes file, Bytes body, std::uint32_t outside_page_count_plus_one,
                   std::uint32_t page_entries_in_body)
      : file_(file), body_(body),
        outside_pages_(outside_page_count_plus_one == 0 ? 0 : outside_page_count_plus_one - 1ull),
        body_entries_(page_entries_in_body) {}

  std::uint64_t size() const { return outside_pages_ * page_table_page_entries + body_entries_; }

  // Entry i (0-based) of the table; the caller keeps i below size().
  std::uint32_t entry(std::uint64_t i) const {
    const std::uint64_t outside = outside_pages_ * page_table_page_entries;
    if (i < outside) {
      const std::uint64_t g = i / page_table_page_entries;
      const std::uint64_t k = i % page_table_page_entries;
      const std::uint32_t page = detail::read_u32(body_, page_table_entry_stride * g).value_or(0);
      return detail::read_u32(file_, units_to_bytes(page) + 250 + page_table_entry_stride * k).value_or(0);
    }
    const std::uint64_t k = i - outside;
    return detail::read_u32(body_, 224 + page_table_entry_stride * (outside_pages_ + k))
        .value_or(0);
  }

 private:
  Bytes file_;
  Bytes body_;
  std::uint64_t outside_pages_ = 0;
  std::uint64_t body_entries_ = 0;
};

// Stale ranks before Foreign before PastEnd when several candidates fail.
int failure_rank(const WithheldReason& reason) {
  if (reason.as<WithheldReason::Stale>()) return 0;
  if (reason.as<WithheldReason::Foreign>()) return 1;
  return 2;
}

// Slot `s` of each summary bucket at the pages given, where the bucket holds one.
std::vector<SummarySlotExtent> bucket_slot_places(Bytes bytes, std::initializer_list<std::uint32_t> pages,
                                                  std::uint64_t s) {
  std::vector<SummarySlotExtent> out;
  if (s == 0) return out;
  for (const std::uint32_t page : pages) {
    const std::uint64_t x = units_to_bytes(page);
    if (!fits(bytes, x, summary_bucket_min_bytes) || bytes[x] != 0x02 || u32_at(bytes, x + 44) < s) continue;
    const std::uint64_t y = std::min<std::uint64_t>(u32_at(bytes, x + 6), bytes.size() - x);
    const std::uint64_t tail = u32_at(bytes, x + 50);
    const std::uint64_t e = y > tail ? y - tail : 0;
    if (e < 4 * s) continue;
    const std::uint64_t r = u16_at(bytes, x + e - 4 * s);
    const std::uint64_t q = u16_at(bytes, x + e - 4 * s + 2);
    if (r + q > y) continue;
    out.push_back({x + r, static_cast<std::uint32_t>(q)});
  }
  return out;
}

// The four pages a summary reference may point at, and the slot's place in each that holds one.
std::vector<SummarySlotExtent> slot_candidates(Bytes bytes, const SummaryPageTable& table, std::uint64_t i,
                                               std::uint64_t s) {
  std::vector<SummarySlotExtent> out;
  if (i - 1 >= table.size() || s == 0) return out;
  const std::uint32_t current = table.entry(i - 1);
  const std::uint32_t previous_bits = i == 1 ? 0 : table.entry(i - 2) & 0x000F'0000u;
  const std::uint32_t next_bits = i == table.size() ? 0 : table.entry(i) & 0x000F'0000u;
  return bucket_slot_places(bytes,
                            {current, current & ~0xFu, (current & ~0x000F'0000u) | previous_bits,
                             (current & ~0x000F'0000u) | next_bits},
                            s);
}
NoteHeaderResult resolve_summary_reference(const Database& db, const SummaryPageTable& table,
                                           const SummaryEntry& entry) {
  const WithheldReason past_end{WithheldReason::PastEnd{}};
  const Bytes bytes = db.bytes();
  std::optional<WithheldReason> best;
  for (const SummarySlotExtent& place : slot_candidates(bytes, table, entry.bucket_index, entry.slot)) {
    auto header = read_note_header(db.ods(), entry.note_id, place.offset, bytes.subspan(place.offset, place.length));
    if (header.ok()) {
      header->summary_slot_length = place.length;
      return header;
    }
    if (!best || failure_rank(header.error()) < failure_rank(*best)) best = header.error();
  }
  return base::fail(best.value_or(past_end));
}

void record_withheld(NoteEnumeration& out, WithheldSlot slot) {
  ++out.withheld_total;
  if (out.withheld.size() < max_recorded_withheld_slots) {
    out.withheld.push_back(std::move(slot));
  } else {
    out.capped = true;
  }
}

}  // namespace

std::uint32_t note_header_length(Ods ods) {
  if (ods.uses_newer_layouts()) return 100;
  return ods.raw < 20 ? 72 : 84;
}

bool is_deletion_stub(const NoteHeader& note, Ods ods) {
  return note.record_size < note_header_length(ods);
}

NoteHeader decode_fixed_note_fields(Bytes record) {
  NoteHeader h;
  h.record_size = u32_at(record, 2);
  h.note_id = u32_at(record, 6);
  h.unid = detail::array_at<16>(record, 10);
  h.sequence = u32_at(record, 26);
  h.sequence_time = detail::array_at<8>(record, 30);
  h.status_flags = u16_at(record, 38);
  h.note_class = u16_at(record, 40);
  h.modified = detail::array_at<8>(record, 42);
  h.item_count = u16_at(record, 50);
  h.header_word_54 = u16_at(record, 54);
  h.non_summary_position = u32_at(record, 56);
  h.non_summary_size = u32_at(record, 60);
  return h;
}

NoteHeaderResult read_note_header(Ods ods, std::uint32_t expected_note_id, std::uint64_t file_offset, Bytes record) {
  if (record.size() < min_note_record_bytes) return base::fail(foreign_from(record));
  if (record[0] != 0x04 || record[1] != 0x00) return base::fail(foreign_from(record));
  const std::uint32_t record_size = u32_at(record, 2);
  const std::uint32_t full_length = note_header_length(ods);
  // A record may be shorter than its layout's full header (a deletion stub); it then needs only its
  // own bytes, and the header fields beyond its end are absent rather than read from what follows.
  const std::uint64_t required = std::min(full_length, record_size);
  if (record_size < min_note_record_bytes || (!ods.uses_newer_layouts() && record.size() < required)) {
    return base::fail(foreign_from(record));
  }
  const std::uint32_t note_id = u32_at(record, 6);
  if (note_id != expected_note_id) {
    return base::fail(WithheldReason{WithheldReason::Stale{u16_at(record, 40), note_id}});
  }

  NoteHeader h = decode_fixed_note_fields(record);
  h.file_offset = file_offset;

  const std::uint64_t extent = std::min<std::uint64_t>(record.size(), record_size);
  if (extent >= full_length) {
    h.timedate_64 = detail::array_at<8>(record, 64);
    if (full_length >= 84) {
      h.created = detail::array_at<8>(record, 72);
      h.word_80 = u32_at(record, 80);
    }
    if (full_length >= 100) {
      h.word_86 = u32_at(record, 86);
      h.word_94 = u32_at(record, 94);
    }
  }
  return h;
}

RrvBuckets collect_legacy_rrv_buckets(const Database& db) {
  const FileHeader& header = db.header();
  BucketCollector collector(db.bytes(), header.rrv_bucket_size, 0x06, 0x0A, legacy_bucket_entries_at);
  if (header.rrv_bucket_size < legacy_bucket_entries_at) return collector.take();
  std::set<std::uint64_t> seen;
  const auto offer = [&](std::uint64_t position, bool named_by_header) {
    if (position == 0 || !seen.insert(position).second) return;
    collector.offer(position, named_by_header);
  };
  offer(header.data_rrv_bucket_position, true);
  offer(header.non_data_rrv_bucket_position, true);
  auto block = read_bucket_descriptor_block(db);
  if (block.ok() && block->has_value()) {
    for (const BucketDescriptor& d : (*block)->descriptors) {
      if (d.position <= 0xFFFF'FFFFu) offer(d.position, false);
    }
  }
  return collector.take();
}

NsfResult<RrvBuckets> collect_rrv_bucket_positions(const Database& db) {
  const FileHeader& header = db.header();
  auto newest = select_newest_superblock(db);
  if (!newest.ok()) return base::fail(newest.error());
  auto block = read_bucket_descriptor_block(db);
  if (!block.ok()) return base::fail(block.error());
  std::uint64_t size = header.rrv_bucket_size;
  if (newest->has_value() && (*newest)->rrv_bucket_size != 0) size = (*newest)->rrv_bucket_size;
  BucketCollector collector(db.bytes(), size, 0x06, 0x20, bucket_entries_at + 8);
  if (size == 0) return collector.take();

  std::map<std::uint64_t, bool> positions;  // ascending, without duplicates; true when the header names it
  if (block->has_value()) {
    for (const BucketDescriptor& d : (*block)->descriptors) positions.emplace(d.position, false);
  }
  for (const std::uint32_t units : {header.data_rrv_bucket_position, header.non_data_rrv_bucket_position}) {
    if (units != 0) positions[units_to_bytes(units)] = true;
  }
  for (const auto& [position, named_by_header] : positions) collector.offer(position, named_by_header);
  return collector.take();
}

NsfResult<NoteEnumeration> enumerate_notes(const Database& db) {
  const Bytes bytes = db.bytes();
  const Ods ods = db.ods();
  NoteEnumeration out;
  RrvBuckets buckets;
  SummaryPageTable page_table;
  std::optional<SuperblockBody> superblock_body;
  if (!ods.uses_newer_layouts()) {
    buckets = collect_legacy_rrv_buckets(db);
  } else {
    if (bytes.size() < min_slot_table_bytes) {
      return base::fail(NsfError{NsfError::TooShort{bytes.size(), min_slot_table_bytes}});
    }
    auto collected = collect_rrv_bucket_positions(db);
    if (!collected.ok()) return base::fail(collected.error());
    buckets = std::move(*collected);
    if (buckets.positions.empty() && buckets.skipped_total == 0) return out;
    auto body = read_superblock_body(db);
    if (!body.ok()) return base::fail(body.error());
    superblock_body = std::move(*body);
    if (superblock_body) {
      page_table = SummaryPageTable(bytes, superblock_body->bytes, superblock_body->source.outside_page_count_plus_one,
                                    superblock_body->source.page_entries_in_body);
      out.unreadable_superblock_copies = superblock_body->unreadable_newer_copies;
    }
  }
  out.skipped_buckets = std::move(buckets.skipped);
  out.skipped_buckets_total = buckets.skipped_total;

  const auto take = [&](NoteHeaderResult header, std::uint32_t note_id, SlotLocation location) {
    if (header.ok()) {
      if (is_deletion_stub(*header, ods)) ++out.deletion_stubs;
      out.notes.push_back(std::move(*header));
    } else {
      record_withheld(out, WithheldSlot{location, header.error(), note_id});
    }
  };
  for_each_entry(
      db, buckets,
      [&](const DirectEntry& e) {
        ++out.direct_entries_examined;
        if (e.offset > bytes.size()) {
          record_withheld(out, WithheldSlot{e.location, {WithheldReason::PastEnd{}}, e.note_id});
          return;
        }
        take(read_note_header(ods, e.note_id, e.offset, bytes.subspan(e.offset)), e.note_id, e.location);
      },
      [&](const SummaryEntry& e) {
        ++out.summary_entries_seen;
        take(resolve_summary_reference(db, page_table, e), e.note_id,
             {SlotLocation::SummarySlot{e.bucket_index, e.slot}});
      });
  return out;
}

std::uint64_t count_unreadable_note_records(const NoteEnumeration& enumeration) {
  return static_cast<std::uint64_t>(
      std::count_if(enumeration.withheld.begin(), enumeration.withheld.end(), [](const WithheldSlot& slot) {
        if (slot.reason.as<WithheldReason::PastEnd>()) return true;
        const auto* foreign = slot.reason.as<WithheldReason::Foreign>();
        return foreign != nullptr && foreign->signature == 0x0004;
      }));
}

const SummaryPageSource& load_summary_page_source(const Database& db) {
  if (db.summary_page_source_) return *db.summary_page_source_;
  SummaryPageSource source;
  if (db.ods().uses_newer_layouts()) {
    if (auto body = read_superblock_body(db); body.ok() && body->has_value()) {
      source.body = std::move((*body)->bytes);
      source.outside_page_count_plus_one = (*body)->source.outside_page_count_plus_one;
      source.page_entries_in_body = (*body)->source.page_entries_in_body;
    }
  }
  db.summary_page_source_.emplace(std::move(source));
  return *db.summary_page_source_;
}

std::optional<SummarySlotExtent> non_summary_slot(const Database& db, std::uint32_t bucket_index, std::uint16_t slot) {
  if (bucket_index == 0) return std::nullopt;
  const SummaryPageSource& source = load_summary_page_source(db);
  const auto page = detail::read_u32(source.body, non_summary_table_at + non_summary_entry_stride * (bucket_index - 1ull));
  if (!page) return std::nullopt;
  const auto places = bucket_slot_places(db.bytes(), {*page}, slot);
  if (places.empty()) return std::nullopt;
  return places.front();
}

const NoteOffsetMap& build_note_offset_map(const Database& db) {
  if (db.note_offset_map_) return *db.note_offset_map_;
  RrvBuckets buckets;
  if (!db.ods().uses_newer_layouts()) {
    buckets = collect_legacy_rrv_buckets(db);
  } else if (auto collected = collect_rrv_bucket_positions(db); collected.ok()) {
    buckets = std::move(*collected);
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs;
  for_each_entry(
      db, buckets, [&](const DirectEntry& e) { pairs.emplace_back(e.note_id, e.offset); },
      [](const SummaryEntry&) {});
  db.note_offset_map_.emplace(std::move(pairs));
  return *db.note_offset_map_;
}

}  // namespace nsf
