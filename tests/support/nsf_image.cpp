#include "support/nsf_image.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/utf8.hpp"
#include "support/cx_encoder.hpp"

namespace test_support {
namespace {

constexpr std::uint32_t legacy_header_bytes = 768;
constexpr std::uint32_t newer_header_bytes = 1024;
constexpr std::uint32_t bucket_bytes = 4096;

// Whether the value goes inline after the descriptor table.
bool is_stored_inline(const ItemSpec& item) {
  return item.stored == ItemSpec::Stored::Inline || (item.stored == ItemSpec::Stored::ByFlags && (item.flags & 0x0004) != 0);
}

std::uint32_t full_note_header(std::uint32_t ods) { return ods > 40 ? 100 : (ods < 20 ? 72 : 84); }

void store_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void store_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t units(std::uint64_t offset) {
  if (offset % 256 != 0) throw std::invalid_argument("position is not a multiple of 256");
  return static_cast<std::uint32_t>(offset / 256);
}

// A TIMEDATE of 2020-01-01 12:00 UTC, valid for every decoder.
constexpr std::uint8_t sample_timedate[8] = {0x80, 0x1A, 0x42, 0x00, 0x3A, 0x7F, 0x25, 0x00};

}  // namespace

NsfImage::NsfImage(std::uint32_t ods) : ods_(ods) {
  const std::uint32_t header = newer() ? newer_header_bytes : legacy_header_bytes;
  bytes_.assign(header, 0);
  bytes_[0] = 0x1A;
  store_u32(bytes_, 2, header);
  store_u16(bytes_, 6, ods);
}

void NsfImage::put_u8(std::uint64_t at, std::uint8_t v) { bytes_.at(at) = v; }
void NsfImage::put_u16(std::uint64_t at, std::uint16_t v) {
  bytes_.at(at + 1);
  store_u16(bytes_, at, v);
}
void NsfImage::put_u32(std::uint64_t at, std::uint32_t v) {
  bytes_.at(at + 3);
  store_u32(bytes_, at, v);
}
void NsfImage::put_bytes(std::uint64_t at, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  bytes_.at(at + data.size() - 1);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint64_t NsfImage::append(std::uint64_t size, std::uint64_t align) {
  const std::uint64_t at = (bytes_.size() + align - 1) / align * align;
  bytes_.resize(at + size, 0);
  return at;
}

void NsfImage::set_rrv_bucket_size(std::uint16_t size) { put_u16(76, size); }
void NsfImage::set_data_rrv_bucket(std::uint32_t stored_position) { put_u32(62, stored_position); }
void NsfImage::set_non_data_rrv_bucket(std::uint32_t stored_position) { put_u32(20, stored_position); }

std::vector<std::uint8_t> NsfImage::note_record(const PlannedNote& note) const {
  const std::uint32_t full = full_note_header(ods_);
  const std::uint32_t size = note.record_size != 0 ? note.record_size : full + note.extra_bytes;
  std::vector<std::uint8_t> r(std::max<std::uint32_t>(size, 64), 0);
  r[0] = 0x04;
  store_u32(r, 2, size);
  store_u32(r, 6, note.note_id);
  for (int i = 0; i < 16; ++i) r[10 + i] = static_cast<std::uint8_t>(note.unid_seed + i);
  store_u32(r, 26, 1);
  std::copy(std::begin(sample_timedate), std::end(sample_timedate), r.begin() + 30);
  store_u16(r, 38, note.status_flags);
  store_u16(r, 40, note.note_class);
  std::copy(std::begin(sample_timedate), std::end(sample_timedate), r.begin() + 42);
  store_u16(r, 50, note.item_count);
  if (r.size() >= 80) std::copy(std::begin(sample_timedate), std::end(sample_timedate), r.begin() + 72);
  if (note.items.empty()) return r;

  // Descriptor table and inline summary values; the record grows to hold them unless a size is given.
  std::vector<std::uint8_t> table(8 * note.items.size(), 0);
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> area;  // the non-summary area kept inside the record
  for (std::size_t i = 0; i < note.items.size(); ++i) {
    const ItemSpec& item = note.items[i];
    store_u16(table, 8 * i, item.name_id);
    table[8 * i + 2] = static_cast<std::uint8_t>(item.flags);
    table[8 * i + 3] = static_cast<std::uint8_t>(item.flags >> 8);
    store_u16(table, 8 * i + 4, item.stated_length.value_or(static_cast<std::uint16_t>(item.value.size())));
    if (note.stated_item_count) table[8 * i + 7] = 1;
    if (item.stored == ItemSpec::Stored::InRecordArea) {
      area.insert(area.end(), item.value.begin(), item.value.end());
    } else if (is_stored_inline(item)) {
      values.insert(values.end(), item.value.begin(), item.value.end());
    }
  }
  values.insert(values.end(), area.begin(), area.end());
  const std::size_t natural = full + table.size() + values.size();
  r.resize(std::max<std::size_t>(r.size(), natural), 0);
  std::copy(table.begin(), table.end(), r.begin() + full);
  std::copy(values.begin(), values.end(), r.begin() + static_cast<std::ptrdiff_t>(full + table.size()));
  store_u16(r, 50, note.stated_item_count.value_or(static_cast<std::uint16_t>(note.items.size())));
  if (!area.empty()) {
    store_u32(r, 56, static_cast<std::uint32_t>(natural - area.size()));
    store_u32(r, 60, static_cast<std::uint32_t>(area.size()));
  }
  store_u32(r, 2, note.record_size != 0 ? note.record_size : static_cast<std::uint32_t>(natural));
  if (note.record_size != 0) r.resize(std::max<std::size_t>(note.record_size, 64));
  return r;
}

std::uint64_t NsfImage::add_note(const PlannedNote& note) {
  std::vector<std::uint8_t> non_summary;
  for (const ItemSpec& item : note.items) {
    if (item.stored == ItemSpec::Stored::WithNonSummary || (item.stored == ItemSpec::Stored::ByFlags && !is_stored_inline(item))) {
      non_summary.insert(non_summary.end(), item.value.begin(), item.value.end());
    }
  }
  std::uint32_t position = 0, size = 0;
  if (!non_summary.empty() && !newer()) {
    const std::uint64_t at = append(non_summary.size(), 2);
    put_bytes(at, non_summary);
    position = static_cast<std::uint32_t>(at);
    size = static_cast<std::uint32_t>(non_summary.size());
  } else if (!non_summary.empty()) {
    constexpr std::uint32_t object_header = 68;
    size = object_header + static_cast<std::uint32_t>(non_summary.size());
    const std::uint64_t at = append(size);
    put_u8(at, 0x10);
    put_u32(at + 2, size);
    put_u32(at + 6, note.note_id);
    put_bytes(at + object_header, non_summary);
    position = units(at);
  }
  auto record = note_record(note);
  if (size != 0) {
    store_u32(record, 56, position);
    store_u32(record, 60, size);
  }
  const std::uint64_t at = append(record.size());
  put_bytes(at, record);
  return at;
}

std::uint64_t NsfImage::add_object(const PlannedObject& object) {
  const std::uint32_t data_at = object.digest ? 115 : 22;
  const auto length = static_cast<std::uint32_t>(data_at + object.data.size());
  const std::uint64_t at = append(length);
  put_u8(at, object.digest ? 0x1B : 0x07);
  put_u32(at + 2, length);
  if (object.digest) {
    put_bytes(at + 24, {reinterpret_cast<const std::uint8_t*>(object.digest->data()), object.digest->size()});
  }
  put_bytes(at + data_at, object.data);
  return at;
}

std::uint64_t NsfImage::add_legacy_bucket(std::uint32_t first_note_id, const std::vector<std::uint32_t>& offsets,
                                          std::uint32_t bucket_size) {
  if (10 + 4 * offsets.size() > bucket_size) throw std::invalid_argument("bucket too small");
  const std::uint64_t at = append(bucket_size);
  put_u8(at, 0x06);
  put_u8(at + 1, 0x0A);
  put_u32(at + 6, first_note_id);
  for (std::size_t i = 0; i < offsets.size(); ++i) put_u32(at + 10 + 4 * i, offsets[i]);
  return at;
}

std::uint64_t NsfImage::add_bucket(std::uint32_t first_note_id, const std::vector<std::uint64_t>& entries,
                                   std::uint32_t bucket_size) {
  if (32 + 8 * entries.size() > bucket_size) throw std::invalid_argument("bucket too small");
  // Bit 0 of a descriptor's position word is a flag, so bucket positions are even in 256-byte units.
  const std::uint64_t at = append(bucket_size, 512);
  put_u8(at, 0x06);
  put_u8(at + 1, 0x20);
  put_u32(at + 6, first_note_id);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    put_u32(at + 32 + 8 * i, static_cast<std::uint32_t>(entries[i]));
    put_u32(at + 32 + 8 * i + 4, static_cast<std::uint32_t>(entries[i] >> 32));
  }
  return at;
}

std::uint64_t NsfImage::direct_entry(std::uint64_t record_offset) { return units(record_offset); }

std::uint64_t NsfImage::summary_entry(std::uint32_t bucket_index, std::uint16_t slot) {
  const std::uint64_t low = 0x8000'0000u | (bucket_index & 0x00FF'FFFFu);
  const std::uint64_t high = static_cast<std::uint64_t>(slot & 0xFF) | (static_cast<std::uint64_t>((slot >> 8) & 7) << 8);
  return low | (high << 32);
}

std::uint64_t NsfImage::add_summary_bucket(const std::vector<std::vector<std::uint8_t>>& records) {
  constexpr std::uint32_t records_at = 66;
  constexpr std::uint32_t tail = 8;
  std::uint32_t size = records_at;
  for (const auto& r : records) size += static_cast<std::uint32_t>(r.size());
  size += 4 * static_cast<std::uint32_t>(records.size()) + tail;
  const std::uint64_t at = append(size);
  put_u8(at, 0x02);
  put_u32(at + 6, size);
  put_u32(at + 44, static_cast<std::uint32_t>(records.size()));
  put_u32(at + 50, tail);
  const std::uint32_t table_end = size - tail;
  std::uint32_t r_at = records_at;
  for (std::size_t s = 1; s <= records.size(); ++s) {
    const auto& r = records[s - 1];
    put_bytes(at + r_at, r);
    put_u16(at + table_end - 4 * s, static_cast<std::uint16_t>(r_at));
    put_u16(at + table_end - 4 * s + 2, static_cast<std::uint16_t>(r.size()));
    r_at += static_cast<std::uint32_t>(r.size());
  }
  return at;
}

std::uint64_t NsfImage::set_legacy_bdb(const std::vector<Descriptor>& descriptors, const std::vector<ItemName>& names) {
  const std::uint32_t entries_at = 32 + 8 * static_cast<std::uint32_t>(descriptors.size());
  const std::uint32_t texts_at = entries_at + 8 * static_cast<std::uint32_t>(names.size());
  std::uint32_t in_use = texts_at;
  for (const auto& n : names) in_use += static_cast<std::uint32_t>(n.name.size());
  const std::uint32_t size = std::max<std::uint32_t>(in_use, 32);
  const std::uint64_t at = append(size);
  put_u8(at, 0x01);
  put_u16(at + 8, static_cast<std::uint16_t>(names.size()));
  put_u16(at + 10, static_cast<std::uint16_t>(descriptors.size()));
  put_u16(at + 12, static_cast<std::uint16_t>(in_use));
  for (std::size_t d = 0; d < descriptors.size(); ++d) {
    put_u32(at + 32 + 8 * d, static_cast<std::uint32_t>(descriptors[d].position) | (descriptors[d].flag ? 1u : 0u));
    put_u32(at + 36 + 8 * d, descriptors[d].second_word);
  }
  std::uint32_t text_offset = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::uint64_t e = at + entries_at + 8 * n;
    put_u16(e, static_cast<std::uint16_t>(text_offset));
    put_u16(e + 2, static_cast<std::uint16_t>(names[n].name.size()));
    put_u8(e + 4, names[n].value_subtype);
    put_u8(e + 5, names[n].value_class);
    const auto* text = reinterpret_cast<const std::uint8_t*>(names[n].name.data());
    put_bytes(at + texts_at + text_offset, {text, names[n].name.size()});
    text_offset += static_cast<std::uint32_t>(names[n].name.size());
  }
  put_u32(46, size);
  put_u32(50, static_cast<std::uint32_t>(at));
  return at;
}

std::vector<std::uint8_t> NsfImage::compressed_bdb_body(const std::vector<Descriptor>& descriptors,
                                                        const std::vector<ItemName>& names) {
  std::uint32_t text_length = 0;
  for (const auto& n : names) text_length += static_cast<std::uint32_t>(n.name.size());
  std::vector<std::uint8_t> body(8 * descriptors.size() + 10 * names.size() + 4 + text_length, 0);
  for (std::size_t d = 0; d < descriptors.size(); ++d) {
    store_u32(body, 8 * d, units(descriptors[d].position) | (descriptors[d].flag ? 1u : 0u));
    store_u32(body, 8 * d + 4, descriptors[d].second_word);
  }
  const std::size_t entries_at = 8 * descriptors.size();
  const std::size_t texts_at = entries_at + 10 * names.size() + 4;
  store_u32(body, texts_at - 4, text_length);
  std::uint32_t text_offset = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::size_t e = entries_at + 10 * n;
    store_u32(body, e, text_offset);
    store_u16(body, e + 4, static_cast<std::uint32_t>(names[n].name.size()));
    body[e + 6] = names[n].value_subtype;
    body[e + 7] = names[n].value_class;
    std::copy(names[n].name.begin(), names[n].name.end(), body.begin() + static_cast<std::ptrdiff_t>(texts_at + text_offset));
    text_offset += static_cast<std::uint32_t>(names[n].name.size());
  }
  return body;
}

std::uint64_t NsfImage::add_compressed_bdb(unsigned copy, std::uint32_t sequence,
                                           const std::vector<Descriptor>& descriptors,
                                           const std::vector<ItemName>& names) {
  std::uint32_t text_length = 0;
  for (const auto& n : names) text_length += static_cast<std::uint32_t>(n.name.size());
  return add_compressed_bdb_body(copy, sequence, compressed_bdb_body(descriptors, names),
                                 static_cast<std::uint32_t>(descriptors.size()),
                                 static_cast<std::uint32_t>(names.size()), text_length);
}

std::uint64_t NsfImage::add_compressed_bdb_body(unsigned copy, std::uint32_t sequence,
                                                std::span<const std::uint8_t> body, std::uint32_t descriptor_count,
                                                std::uint32_t name_count, std::uint32_t text_length) {
  const auto packed = cx_compress_stream(body);
  const auto structure = static_cast<std::uint32_t>(66 + packed.size() + 12);
  const std::uint64_t at = append(structure);
  put_u8(at, 0x01);
  put_u16(at + 4, 1);
  put_u32(at + 6, static_cast<std::uint32_t>(body.size()));
  put_u32(at + 10, sequence);
  put_u32(at + 14, structure);
  put_u32(at + 26, name_count);
  put_u32(at + 34, text_length);
  put_u32(at + 38, descriptor_count);
  put_bytes(at + 66, packed);
  const std::uint64_t slot_at = copy == 0 ? 624 : 632;
  put_u32(slot_at, structure);
  put_u32(slot_at + 4, units(at));
  return at;
}

std::uint64_t NsfImage::add_superblock(const SuperblockSpec& superblock) {
  std::vector<std::uint8_t> body(224 + 14 * superblock.summary_pages.size(), 0);
  for (std::size_t k = 0; k < superblock.summary_pages.size(); ++k) store_u32(body, 224 + 14 * k, superblock.summary_pages[k]);
  const auto packed = cx_compress_stream(body);
  const auto structure = static_cast<std::uint32_t>(100 + packed.size() + 12);
  const std::uint64_t at = append(structure);
  put_u8(at, 0x0E);
  put_u32(at + 2, superblock.second_key);
  put_u32(at + 6, superblock.sequence_word);
  put_u32(at + 10, static_cast<std::uint32_t>(body.size()));
  put_u32(at + 14, static_cast<std::uint32_t>(superblock.summary_pages.size()));
  put_u32(at + 26, superblock.rrv_bucket_size);
  put_u32(at + 64, structure);
  put_u32(at + 70, 1);
  put_bytes(at + 100, packed);
  put_u32(560 + 8 * superblock.slot, units(at));
  put_u32(564 + 8 * superblock.slot, structure);
  return at;
}

namespace {

// Groups ascending ids (each entry's `note_id`) into runs that one bucket of `capacity` entries can hold.
template <class Entry, class Place>
void for_each_bucket(const std::vector<Entry>& notes, std::size_t capacity, Place&& place) {
  std::size_t i = 0;
  while (i < notes.size()) {
    const std::uint32_t first = notes[i].note_id;
    std::size_t j = i;
    while (j < notes.size() && notes[j].note_id >= first && (notes[j].note_id - first) / 4 < capacity &&
           (notes[j].note_id - first) % 4 == 0) {
      ++j;
    }
    if (j == i) throw std::invalid_argument("note ids must ascend in steps of 4");
    place(first, i, j);
    i = j;
  }
}

}  // namespace

std::vector<std::uint8_t> build_legacy_database(std::uint32_t ods, const std::vector<PlannedNote>& notes) {
  return build_legacy_database(ods, notes, {}, {{"Form", 5, 0}, {"Subject", 5, 0}, {"$FILE", 0, 3}});
}

namespace {

// A note or an object, placed in the image under its id.
struct Entry {
  std::uint32_t note_id;
  const PlannedNote* note;
  const PlannedObject* object;
  std::uint64_t place(NsfImage& image) const { return note != nullptr ? image.add_note(*note) : image.add_object(*object); }
};

std::vector<Entry> entries_by_id(const std::vector<PlannedNote>& notes, const std::vector<PlannedObject>& objects) {
  std::vector<Entry> entries;
  for (const auto& n : notes) entries.push_back({n.note_id, &n, nullptr});
  for (const auto& o : objects) entries.push_back({o.rrv_id, nullptr, &o});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.note_id < b.note_id; });
  return entries;
}

// Places every entry and writes the buckets that list them: `entry_word` turns a placed offset into
// the bucket's entry, `write_bucket` writes one bucket from its first id and entries.
template <class Word, class WriteBucket>
std::vector<Descriptor> place_in_buckets(NsfImage& image, const std::vector<Entry>& entries, std::size_t capacity,
                                         Word entry_word, WriteBucket write_bucket) {
  std::vector<Descriptor> descriptors;
  for_each_bucket(entries, capacity, [&](std::uint32_t first, std::size_t from, std::size_t to) {
    std::vector<decltype(entry_word(std::uint64_t{}))> words((entries[to - 1].note_id - first) / 4 + 1, 0);
    for (std::size_t k = from; k < to; ++k) words[(entries[k].note_id - first) / 4] = entry_word(entries[k].place(image));
    descriptors.push_back({write_bucket(first, words), 0, false});
  });
  return descriptors;
}

}  // namespace

std::vector<std::uint8_t> build_legacy_database(std::uint32_t ods, const std::vector<PlannedNote>& notes,
                                                const std::vector<PlannedObject>& objects,
                                                const std::vector<ItemName>& names) {
  NsfImage image(ods);
  image.set_rrv_bucket_size(bucket_bytes);
  const auto descriptors = place_in_buckets(
      image, entries_by_id(notes, objects), (bucket_bytes - 10) / 4,
      [](std::uint64_t at) { return static_cast<std::uint32_t>(at); },
      [&](std::uint32_t first, const std::vector<std::uint32_t>& words) {
        return image.add_legacy_bucket(first, words, bucket_bytes);
      });
  if (!descriptors.empty()) image.set_data_rrv_bucket(static_cast<std::uint32_t>(descriptors.front().position));
  image.set_legacy_bdb(descriptors, names);
  return std::move(image.bytes());
}

std::vector<std::uint8_t> build_newer_content_database(std::uint32_t ods, const std::vector<PlannedNote>& notes,
                                                       const std::vector<PlannedObject>& objects,
                                                       const std::vector<ItemName>& names) {
  NsfImage image(ods);
  image.set_rrv_bucket_size(bucket_bytes);
  const auto descriptors = place_in_buckets(
      image, entries_by_id(notes, objects), (bucket_bytes - 32) / 8, NsfImage::direct_entry,
      [&](std::uint32_t first, const std::vector<std::uint64_t>& words) {
        return image.add_bucket(first, words, bucket_bytes);
      });
  image.add_compressed_bdb(0, 1, descriptors, names);
  image.add_superblock({0, 1, 0, 0, {}});
  return std::move(image.bytes());
}

std::vector<std::uint8_t> typed_value(std::uint16_t type_word, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(type_word), static_cast<std::uint8_t>(type_word >> 8)};
  v.insert(v.end(), bytes.begin(), bytes.end());
  return v;
}

std::vector<std::uint8_t> text_value(const std::string& text) {
  return typed_value(0x0500, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string lmbcs_text(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = base::next_scalar(utf8, pos);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += {'\x14', static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
  }
  return out;
}

std::vector<std::uint8_t> text_list_value(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> v = {0x01, 0x05, static_cast<std::uint8_t>(entries.size()),
                                 static_cast<std::uint8_t>(entries.size() >> 8)};
  for (const std::string& e : entries) {
    v.push_back(static_cast<std::uint8_t>(e.size()));
    v.push_back(static_cast<std::uint8_t>(e.size() >> 8));
  }
  for (const std::string& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

std::vector<std::uint8_t> file_object_value(std::uint32_t rrv_id, const std::string& name, std::uint32_t size,
                                            std::uint16_t compression) {
  std::vector<std::uint8_t> v(36 + name.size(), 0);
  store_u32(v, 2, rrv_id);
  store_u16(v, 6, static_cast<std::uint32_t>(name.size()));
  store_u16(v, 10, compression);
  store_u32(v, 16, size);
  std::copy(std::begin(sample_timedate), std::end(sample_timedate), v.begin() + 20);
  std::copy(std::begin(sample_timedate), std::end(sample_timedate), v.begin() + 28);
  std::copy(name.begin(), name.end(), v.begin() + 36);
  return typed_value(0x0003, v);
}

ItemSpec file_object_item(std::uint16_t name_id, std::uint32_t rrv_id, const std::string& name, std::uint32_t size) {
  return {name_id, 0x0006, file_object_value(rrv_id, name, size, 0), std::nullopt};
}

std::vector<std::uint8_t> cd_record(std::uint8_t type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> r;
  if (data.size() + 2 < 0xFF && data.size() + 2 != 0) {
    r = {type, static_cast<std::uint8_t>(data.size() + 2)};
  } else if (data.size() + 4 <= 0xFFFF) {
    r = {type, 0xFF, 0, 0};
    store_u16(r, 2, static_cast<std::uint32_t>(data.size() + 4));
  } else {
    r = {type, 0x00, 0, 0, 0, 0};
    store_u32(r, 2, static_cast<std::uint32_t>(data.size() + 6));
  }
  r.insert(r.end(), data.begin(), data.end());
  if (r.size() % 2 != 0) r.push_back(0);
  return r;
}

std::vector<std::uint8_t> cd_text(const std::string& text, std::uint8_t style) {
  std::vector<std::uint8_t> data = {0, style, 0, 0};
  data.insert(data.end(), text.begin(), text.end());
  return cd_record(0x85, data);
}

std::vector<std::uint8_t> cd_paragraph(std::uint8_t type) { return cd_record(type, {}); }

std::vector<std::uint8_t> cd_file_hotspot(const std::string& name) {
  std::vector<std::uint8_t> data(8, 0);
  store_u16(data, 0, 4);
  store_u16(data, 6, static_cast<std::uint32_t>(name.size() + 1));
  data.insert(data.end(), name.begin(), name.end());
  data.push_back(0);
  return cd_record(0xA9, data);
}

std::vector<std::uint8_t> cd_image_header(std::uint16_t image_type) {
  std::vector<std::uint8_t> data(2, 0);
  store_u16(data, 0, image_type);
  return cd_record(0x7D, data);
}

std::vector<std::uint8_t> cd_image_segment(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> data(4, 0);
  store_u16(data, 0, static_cast<std::uint32_t>(bytes.size()));
  data.insert(data.end(), bytes.begin(), bytes.end());
  return cd_record(0x7C, data);
}

std::vector<std::uint8_t> build_newer_database(std::uint32_t ods, const std::vector<PlannedNote>& direct,
                                               const std::vector<PlannedNote>& summarised, std::size_t reserve_bytes) {
  constexpr std::size_t records_per_summary_bucket = 8;
  NsfImage image(ods);
  image.bytes().reserve(reserve_bytes);
  image.set_rrv_bucket_size(bucket_bytes);
  std::vector<Descriptor> descriptors;
  const std::size_t capacity = (bucket_bytes - 32) / 8;
  for_each_bucket(direct, capacity, [&](std::uint32_t first, std::size_t from, std::size_t to) {
    std::vector<std::uint64_t> entries((direct[to - 1].note_id - first) / 4 + 1, 0);
    for (std::size_t k = from; k < to; ++k) {
      entries[(direct[k].note_id - first) / 4] = NsfImage::direct_entry(image.add_note(direct[k]));
    }
    descriptors.push_back({image.add_bucket(first, entries, bucket_bytes), 0, false});
  });
  std::vector<std::uint32_t> pages;
  std::vector<std::uint64_t> summary_entries;
  for (std::size_t i = 0; i < summarised.size(); i += records_per_summary_bucket) {
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t k = i; k < std::min(summarised.size(), i + records_per_summary_bucket); ++k) {
      records.push_back(image.note_record(summarised[k]));
    }
    pages.push_back(static_cast<std::uint32_t>(image.add_summary_bucket(records) / 256));
  }
  for_each_bucket(summarised, capacity, [&](std::uint32_t first, std::size_t from, std::size_t to) {
    std::vector<std::uint64_t> entries((summarised[to - 1].note_id - first) / 4 + 1, 0);
    for (std::size_t k = from; k < to; ++k) {
      entries[(summarised[k].note_id - first) / 4] = NsfImage::summary_entry(
          static_cast<std::uint32_t>(k / records_per_summary_bucket + 1),
          static_cast<std::uint16_t>(k % records_per_summary_bucket + 1));
    }
    descriptors.push_back({image.add_bucket(first, entries, bucket_bytes), 0, false});
  });
  const std::vector<ItemName> names = {{"Form", 5, 0}, {"Subject", 5, 0}, {"$FILE", 0, 3}};
  image.add_compressed_bdb(0, 1, descriptors, names);
  image.add_compressed_bdb(1, 2, descriptors, names);
  image.add_superblock({0, 1, 0, 0, pages});
  image.add_superblock({1, 2, 0, 0, pages});
  return std::move(image.bytes());
}

std::vector<std::uint8_t> build_synthetic_database(std::size_t notes, std::uint32_t record_bytes) {
  constexpr std::uint32_t header_bytes = 100;
  record_bytes = std::max(record_bytes, header_bytes);
  std::vector<PlannedNote> planned(notes);
  for (std::size_t i = 0; i < notes; ++i) {
    planned[i].note_id = 8 + 4 * static_cast<std::uint32_t>(i);
    planned[i].extra_bytes = record_bytes - header_bytes;
    planned[i].unid_seed = static_cast<std::uint8_t>(i);
  }
  // Each record is aligned to 256 bytes; buckets, descriptor blocks and superblocks take a few
  // bytes per note more.
  const std::size_t reserve = notes * ((std::size_t{record_bytes} + 255) / 256 * 256 + 16) + (std::size_t{16} << 20);
  return build_newer_database(43, planned, {}, reserve);
}

}  // namespace test_support
