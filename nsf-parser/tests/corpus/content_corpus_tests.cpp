// Items, bodies, attachments and the open diagnosis against real databases, with each place where
// real files differ from a literal reading of the layout pinned to the bytes that show it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus_files.hpp"
#include "nsf/attachment.hpp"
#include "nsf/bdb.hpp"
#include "nsf/body.hpp"
#include "nsf/diagnosis.hpp"
#include "nsf/item.hpp"
#include "nsf/lmbcs.hpp"
#include "nsf/note.hpp"
#include "support/corpus.hpp"

namespace {

using namespace corpus_files;

struct Opened {
  std::vector<std::uint8_t> bytes;
  nsf::Database db;
  nsf::NoteEnumeration e;
  nsf::BucketDescriptorBlock names;
};

Opened open_corpus(const fs::path& path) {
  auto bytes = read_file(path);
  auto db = nsf::open_database(bytes);
  auto e = nsf::enumerate_notes(*db);
  auto block = nsf::read_bucket_descriptor_block(*db);
  return {std::move(bytes), *db, *e, **block};
}

// The item of that name, or none.
std::optional<nsf::Item> item_named(const Opened& o, const nsf::ItemTable& t, const std::string& name) {
  for (const auto& i : t.items) {
    if (i.name_id < o.names.names.size() && o.names.names[i.name_id] == name) return i;
  }
  return std::nullopt;
}

TEST(CorpusContent, EveryItemTableReadsAndEveryAttachmentExtracts) {
  REQUIRE_CORPUS(dir);
  std::uint64_t attachments = 0, checked = 0;
  for (const auto& path : corpus_databases(dir)) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = read_file(path);
    auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    auto e = nsf::enumerate_notes(*db);
    ASSERT_TRUE(e.ok());
    for (const auto& note : e->notes) {
      const auto table = nsf::read_item_table(*db, note);
      EXPECT_FALSE(std::holds_alternative<nsf::ItemTable::TablePastEnd>(table.status)) << note.note_id;
      EXPECT_EQ(table.items.size() + table.absent.size(), table.declared_count * !nsf::is_deletion_stub(note, db->ods()));
      for (const auto& ref : nsf::list_note_attachments(*db, note)) {
        ++attachments;
        auto read = nsf::read_attachment_object(*db, ref);
        ASSERT_TRUE(read.ok()) << ref.file_name;
        EXPECT_EQ(read->size(), ref.declared_size);
        checked += nsf::find_object_by_rrv(*db, ref.object_rrv_id)->digest.has_value();
      }
    }
  }
  EXPECT_EQ(attachments, 12u);
  EXPECT_EQ(checked, 7u);
}

TEST(CorpusContent, SummaryValuesBeyondTheStatedRecordSizeAreRead) {
  REQUIRE_CORPUS(dir);
  const Opened o = open_corpus(find(dir, "EN-notebook12.ntf"));
  // Note 0x1E6: record size 257, its values need 258, its summary slot is 268 bytes long.
  const auto* n = note_by_id(o.e, 0x1E6);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->file_offset, 0xEDC40u);
  EXPECT_EQ(n->record_size, 257u);
  EXPECT_EQ(n->summary_slot_length, 268u);
  const auto table = nsf::read_item_table(o.db, *n);
  EXPECT_TRUE(std::holds_alternative<nsf::ItemTable::Complete>(table.status));
  EXPECT_TRUE(table.absent.empty());

  // Note 0x202: $Signature (1,769 bytes) does not fit in the record and lives in the non-summary
  // object (4,465 = 68 + 2,628 + 1,769); $UpdatedBy follows it inline and is still read.
  const auto* signed_note = note_by_id(o.e, 0x202);
  ASSERT_NE(signed_note, nullptr);
  EXPECT_EQ(signed_note->file_offset, 0x100B6Cu);
  EXPECT_EQ(signed_note->non_summary_size, 4'465u);
  const auto signed_table = nsf::read_item_table(o.db, *signed_note);
  EXPECT_TRUE(item_named(o, signed_table, "$UpdatedBy").has_value());
  const auto signature = item_named(o, signed_table, "$Signature");
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->value.size(), 1'769u);
}

TEST(CorpusContent, FileItemFlagTwoIsNotEncryption) {
  REQUIRE_CORPUS(dir);
  const Opened o = open_corpus(find(dir, "attachment.nsf"));
  const auto* n = note_by_id(o.e, 0x902);
  ASSERT_NE(n, nullptr);
  const std::vector<std::uint8_t> descriptor = {0x17, 0x00, 0x07, 0x00, 0x3D, 0x00, 0x00, 0x02};
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), o.bytes.begin() + 0x2E9C8));
  const auto refs = nsf::list_note_attachments(o.db, *n);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_FALSE(refs[0].sealed);
  EXPECT_TRUE(nsf::read_attachment_object(o.db, refs[0]).ok());
}

TEST(CorpusContent, NonSummaryPositionsAsRealFilesStoreThem) {
  REQUIRE_CORPUS(dir);
  const Opened o = open_corpus(find(dir, "attachment.nsf"));
  const auto* n = note_by_id(o.e, 0x116);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->file_offset, 0x2D280u);
  // Bit 31 set: bucket 1 of the non-summary bucket table, slot 4.
  EXPECT_EQ(n->non_summary_position, 0x8400'0001u);
  const auto object = nsf::locate_body_object(o.db, *n);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->data() - o.bytes.data(), 0x2FE34);
  EXPECT_EQ(object->size(), n->non_summary_size);

  // A direct position whose bits 16 to 19 are set: note 0x1CA states 0x108A1, its object is at
  // 0x8A1 x 256 (0x108A1 x 256 lies beyond the end of the file).
  const Opened en = open_corpus(find(dir, "EN-notebook12.ntf"));
  const auto* form = note_by_id(en.e, 0x1CA);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->non_summary_position, 0x108A1u);
  const auto form_object = nsf::locate_body_object(en.db, *form);
  ASSERT_TRUE(form_object.has_value());
  EXPECT_EQ(form_object->data() - en.bytes.data(), 0x8A100);
  EXPECT_TRUE(nsf::read_item_table(en.db, *form).absent.empty());
}

TEST(CorpusContent, MailBodiesOfBothHfinnFilesRender) {
  REQUIRE_CORPUS(dir);
  for (const char* name : {"eviskum__MFAQS-notes__hfinn.nsf", "domino-c-api-samples__hfinn.nsf"}) {
    SCOPED_TRACE(name);
    const Opened o = open_corpus(find(dir, name));
    // The mail's non-summary object position names freed space; its body is inline after the
    // summary values of the record.
    const auto* mail = note_by_id(o.e, 0x20FA);
    ASSERT_NE(mail, nullptr);
    const auto body = nsf::read_note_body(o.db, *mail);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->text.rfind("Attached please find the replica stub of the Note", 0), 0u) << body->text;
    ASSERT_FALSE(body->attachments.empty());
    EXPECT_FALSE(body->attachments.back().bytes.empty());
  }
}

// The ASCII text of stored text: printable characters, tab and line breaks. Text records keep LMBCS,
// whose group bytes (below 0x20) join the bytes after them into one character, so the bytes are
// decoded first; every character outside ASCII is left out (those are compared by the LMBCS tests).
std::string printable_ascii(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u <= 0x7E) || c == '\t' || c == '\n' || c == '\r') out += c;
  }
  return out;
}

// The records of a body as this reading needs them: paragraph records (0x81, 0x6D) and the printable
// text of text records (0x85), in order. A NUL in a text ends a line; one that ends the text is kept
// apart, as `ends_line`.
struct TextRecordWalk {
  struct Record {
    bool paragraph = false;
    std::string text;  // of a text record
    bool ends_line = false;
  };
  std::vector<Record> records;
  unsigned zero_words = 0;

  static bool record_at(nsf::Bytes value, std::size_t at, std::size_t& header, std::size_t& length) {
    if (value.size() < at + 2) return false;
    header = 2;
    length = value[at + 1];
    if (value[at + 1] == 0xFF || value[at + 1] == 0x00) {
      header = value[at + 1] == 0xFF ? 4 : 6;
      if (value.size() < at + header) return false;
      length = value[at + 2] | (value[at + 3] << 8);
      if (header == 6) length |= std::size_t{value[at + 4]} << 16 | std::size_t{value[at + 5]} << 24;
    }
    return length >= header && length <= value.size() - at;
  }

  // The records of one rich-text value, walked from the record headers here: byte 1 of 0xFF gives a
  // word length at 2 after a 4-byte header, 0x00 a long length at 2 after a 6-byte header, any other
  // value is the length itself after a 2-byte header; odd lengths carry one pad byte. A text
  // record's text starts 4 bytes past its header.
  // A zero word that stands where a record would start, with a whole record after it, is passed
  // over (`zero_words` counts them).
  void add_value(nsf::Bytes value, std::size_t at) {
    while (value.size() >= at + 2) {
      std::size_t header = 0, length = 0;
      if (!record_at(value, at, header, length)) {
        if (value[at] != 0 || value[at + 1] != 0 || !record_at(value, at + 2, header, length)) break;
        at += 2;
        ++zero_words;
      }
      if (value[at] == 0x81 || value[at] == 0x6D) records.push_back({true, {}});
      if (value[at] == 0x85) {
        nsf::Bytes stored = length >= header + 4 ? value.subspan(at + header + 4, length - header - 4) : nsf::Bytes();
        const bool ends_line = !stored.empty() && stored.back() == 0;
        if (ends_line) stored = stored.first(stored.size() - 1);
        std::string text = nsf::decode_lmbcs(stored);
        std::replace(text.begin(), text.end(), '\0', '\n');
        records.push_back({false, printable_ascii(text), ends_line});
      }
      at += length + length % 2;
    }
  }

  bool marks_paragraphs() const {
    return std::any_of(records.begin(), records.end(), [](const Record& r) { return r.paragraph; });
  }

  // The body text: the text records of one paragraph joined as they stand, a line feed where a
  // paragraph record lies between two text records or the first one's text ended in a NUL; a body
  // without any paragraph record puts a line feed between every two text records. Trailing line
  // feeds trimmed. `junctions` counts the text records that follow another of the same paragraph.
  std::string text(unsigned& junctions) const {
    std::string out;
    bool any_text = false, paragraph_between = false, line_ended = false;
    const bool paragraphs = marks_paragraphs();
    for (const Record& r : records) {
      if (r.paragraph) {
        paragraph_between = true;
        continue;
      }
      if (any_text && (paragraph_between || !paragraphs || line_ended)) out += '\n';
      junctions += any_text && paragraphs && !paragraph_between;
      out += r.text;
      any_text = true;
      paragraph_between = false;
      line_ended = r.ends_line;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Every document with a rich-text body, whatever its items are named: its body text is the text of
// the records of its non-summary rich-text values, in item order (typed values after their type word,
// values stored without a type word, under a rich-text name, from their first byte), each record once,
// one line per paragraph: no line feed between two text records of one paragraph.
TEST(CorpusContent, EveryRichTextBodyHoldsTheTextOfItsRecords) {
  REQUIRE_CORPUS(dir);
  std::map<std::string, std::pair<unsigned, unsigned>> read_of_file;  // bodies read, records with text
  unsigned documents = 0, empty_with_text = 0, junctions = 0, without_paragraphs = 0;
  for (const auto& path : corpus_databases(dir)) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    auto bytes = read_file(path);
    auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    auto e = nsf::enumerate_notes(*db);
    ASSERT_TRUE(e.ok());
    const nsf::ItemNameTable names = nsf::read_item_name_table(*db);
    const auto rich_text_name = [&](std::uint16_t id) {
      return id < names.kinds.size() && names.kinds[id] == static_cast<std::uint8_t>(nsf::ValueKind::RichText);
    };
    for (const auto& note : e->notes) {
      if (note.note_class != 1) continue;
      TextRecordWalk walk;
      bool rich_body = false;
      for (const nsf::Item& item : nsf::read_note_items(*db, note)) {
        const bool typed =
            (item.flags & 0x08) == 0 && item.value.size() >= 2 && item.value[0] == 0x01 && item.value[1] == 0x00;
        const bool untyped = (item.flags & 0x08) != 0 && rich_text_name(item.name_id);
        if ((!typed && !untyped) || (item.flags & 0x04) != 0) continue;
        rich_body = true;
        walk.add_value(item.value, typed ? 2 : 0);
      }
      if (!rich_body) continue;
      SCOPED_TRACE(note.note_id);
      ++documents;
      const std::string expected = walk.text(junctions);
      without_paragraphs += !walk.marks_paragraphs() && !walk.records.empty();
      const bool has_text = expected.find_first_not_of(" \t\r\n") != std::string::npos;
      const auto body = nsf::read_note_body(*db, note);
      if (has_text && !body) ++empty_with_text;
      read_of_file[file].first += body.has_value();
      read_of_file[file].second += has_text;
      if (body) {
        EXPECT_EQ(printable_ascii(body->text), expected);
      } else {
        EXPECT_FALSE(has_text) << expected;
      }
    }
  }
  EXPECT_EQ(empty_with_text, 0u);
  EXPECT_GT(documents, 0u);
  // The corpus joins thousands of text records to the one before them in their paragraph; a few
  // bodies mark no paragraph at all.
  EXPECT_GT(junctions, 1000u);
  EXPECT_GT(without_paragraphs, 0u);
  // Files of ODS 17 and 20, whose Body items carry no type word: every document with text reads.
  const std::pair<const char*, unsigned> older[] = {{"eviskum__MFAQS-notes__NotesCPP201-ftsearch.nsf", 16},
                                                    {"eviskum__MFAQS-notes__NotesCPP210-problems.nsf", 8},
                                                    {"eviskum__MFAQS-notes__NotesCPP201-sampledb.nsf", 1}};
  for (const auto& [file, bodies] : older) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_of_file[file], std::make_pair(bodies, bodies));
  }
}

// Where every value of a note lies, read from the record's bytes alone: the item count (u16 at 50),
// the non-summary position and size (u32 at 56 and 60), the descriptors (8 bytes each from offset 84,
// or 100 above ODS 40: name id, flags at 2, value length at 4). The non-summary area is, above ODS
// 40, the note's non-summary object past its 68-byte header (found by the reader's locator), else
// the stretch of the record at the position (a byte offset) when it lies after the table; at ODS 40
// and below the stretch of the file at the position. The area holds, in descriptor order, the values
// whose lengths fill it exactly: every value without the summary flag; else all of those but the
// fewest left out; else the fewest values that fill it, those without the summary flag preferred (at
// equal counts the earliest in descriptor order). Every other value lies in the record one after
// another from the table's end, and all of them end before the area (or the record's end). A note
// whose area no values fill so is left to the reader's older reading.
struct PlacedValues {
  struct Value {
    std::uint16_t name_id = 0, flags = 0;
    nsf::Bytes bytes;
    bool in_area = false;
  };
  std::vector<Value> values;  // descriptor order
};

// The first combination, in ascending order of its indices, of the fewest of `lengths` (at most
// `most` of them) that add up to `target`, scored by `cost` (lowest wins, the first at equal cost).
std::optional<std::vector<std::size_t>> first_fewest_combination(const std::vector<std::uint64_t>& lengths,
                                                                 std::uint64_t target, std::size_t most,
                                                                 const std::function<unsigned(std::size_t)>& cost) {
  for (std::size_t k = 1; k <= most; ++k) {
    std::optional<std::vector<std::size_t>> best;
    unsigned best_cost = 0;
    std::vector<std::size_t> picked;
    // Every k-subset of the values of some length, in ascending lexicographic order of its indices.
    const std::function<void(std::size_t, std::uint64_t)> pick = [&](std::size_t from, std::uint64_t sum) {
      if (picked.size() == k) {
        unsigned c = 0;
        for (std::size_t i : picked) c += cost(i);
        if (sum == target && (!best || c < best_cost)) best = picked, best_cost = c;
        return;
      }
      for (std::size_t i = from; i < lengths.size(); ++i) {
        if (lengths[i] == 0 || sum + lengths[i] > target) continue;
        picked.push_back(i);
        pick(i + 1, sum + lengths[i]);
        picked.pop_back();
      }
    };
    pick(0, 0);
    if (best) return best;
  }
  return std::nullopt;
}

std::optional<PlacedValues> place_by_length(nsf::Bytes file, const nsf::Database& db, const nsf::NoteHeader& note) {
  const auto u16 = [](nsf::Bytes b, std::uint64_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
  const auto u32 = [&](nsf::Bytes b, std::uint64_t at) { return u16(b, at) | std::uint32_t{u16(b, at + 2)} << 16; };
  const bool newer = db.ods().raw > 40;
  const std::uint64_t extent = std::max(note.record_size, note.summary_slot_length);
  const nsf::Bytes record = file.subspan(note.file_offset, std::min<std::uint64_t>(extent, file.size() - note.file_offset));
  const std::uint64_t table = newer ? 100 : 84;
  if (record.size() < table) return std::nullopt;
  const std::uint64_t count = u16(record, 50), position = u32(record, 56), size = u32(record, 60);
  const std::uint64_t table_end = table + 8 * count;
  if (table_end > record.size()) return std::nullopt;
  nsf::Bytes area;
  std::uint64_t room = record.size() - table_end;
  if (newer) {
    const auto object = nsf::locate_non_summary_object(db, note);
    if (object && object->size() >= 68) {
      area = object->subspan(68);
    } else if (size != 0 && position >= table_end && position + size <= record.size()) {
      area = record.subspan(position, size);
      room = position - table_end;
    } else {
      return std::nullopt;
    }
  } else {
    if (position == 0 || size == 0 || position + size > file.size()) return std::nullopt;
    area = file.subspan(position, size);
  }
  std::vector<std::uint64_t> lengths, non_summary_lengths;
  std::vector<std::size_t> non_summary;  // descriptor indices
  std::uint64_t total = 0, non_summary_total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint16_t flags = u16(record, table + 8 * i + 2), length = u16(record, table + 8 * i + 4);
    lengths.push_back(length);
    total += length;
    if ((flags & 0x04) == 0) {
      non_summary.push_back(i);
      non_summary_lengths.push_back(length);
      non_summary_total += length;
    }
  }
  std::vector<bool> in_area(count, false);
  bool placed = false;
  if (non_summary_total >= area.size()) {
    std::optional<std::vector<std::size_t>> left_out;
    if (non_summary_total == area.size()) {
      left_out.emplace();
    } else {
      left_out = first_fewest_combination(non_summary_lengths, non_summary_total - area.size(), 3,
                                          [](std::size_t) { return 0u; });
    }
    if (left_out) {
      for (std::size_t i : non_summary) in_area[i] = true;
      for (std::size_t j : *left_out) in_area[non_summary[j]] = false;
      placed = true;
    }
  }
  if (!placed) {
    const auto filling = first_fewest_combination(lengths, area.size(), 3, [&](std::size_t i) {
      return (u16(record, table + 8 * i + 2) & 0x04) != 0 ? 1u : 0u;
    });
    if (!filling) return std::nullopt;
    for (std::size_t i : *filling) in_area[i] = true;
  }
  if (total - area.size() > room) return std::nullopt;
  PlacedValues out;
  std::uint64_t record_at = table_end, area_at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint16_t length = u16(record, table + 8 * i + 4);
    std::uint64_t& cursor = in_area[i] ? area_at : record_at;
    out.values.push_back({u16(record, table + 8 * i), u16(record, table + 8 * i + 2),
                          (in_area[i] ? area : record).subspan(cursor, length), in_area[i]});
    cursor += length;
  }
  return out;
}

// Every note of the corpus: every value the reader gives is the one the lengths place, at the same
// bytes, and the body is the text of the records of the rich-text values read from the area or
// without the summary flag (after the type word 0x0001, or from the start for a rich-text name whose
// value carries flag 0x08 or starts with a record instead of a type word).
TEST(CorpusContent, EveryValueLiesWhereItsLengthPlacesIt) {
  REQUIRE_CORPUS(dir);
  unsigned notes = 0, left_to_older_reading = 0, values = 0, values_read_differently = 0, bodies = 0,
           bodies_read_differently = 0, zero_words = 0;
  std::map<std::string, std::set<std::uint32_t>> differing_notes;
  std::map<std::uint32_t, std::string> discussion_bodies;
  for (const auto& path : corpus_databases(dir)) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> bytes = read_file(path);
    const auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    const auto e = nsf::enumerate_notes(*db);
    ASSERT_TRUE(e.ok());
    const nsf::ItemNameTable names = nsf::read_item_name_table(*db);
    const auto rich_text_name = [&](std::uint16_t id) {
      return id < names.kinds.size() && names.kinds[id] == static_cast<std::uint8_t>(nsf::ValueKind::RichText);
    };
    for (const auto& note : e->notes) {
      if (nsf::is_deletion_stub(note, db->ods())) continue;
      ++notes;
      const std::optional<PlacedValues> expected = place_by_length(bytes, *db, note);
      if (!expected) {
        ++left_to_older_reading;
        continue;
      }
      SCOPED_TRACE(note.note_id);
      const nsf::ItemTable table = nsf::read_item_table(*db, note);
      EXPECT_TRUE(table.absent.empty());
      TextRecordWalk walk;
      for (std::size_t i = 0; i < expected->values.size(); ++i) {
        const PlacedValues::Value& want = expected->values[i];
        ++values;
        const bool same = i < table.items.size() && table.items[i].name_id == want.name_id &&
                          table.items[i].flags == want.flags && table.items[i].value.data() == want.bytes.data() &&
                          table.items[i].value.size() == want.bytes.size();
        values_read_differently += !same;
        if (!same) differing_notes[file].insert(note.note_id);
        EXPECT_TRUE(same) << "value " << i;
        if ((want.flags & 0x04) != 0 && !want.in_area) continue;
        const nsf::Bytes v = want.bytes;
        const bool typed = (want.flags & 0x08) == 0 && v.size() >= 2 && v[0] == 0x01 && v[1] == 0x00;
        std::size_t header = 0, length = 0;
        const bool known_word = v.size() >= 2 && (v[1] == 0x00 ? v[0] == 0x01 || v[0] == 0x03 || v[0] == 0x04 || v[0] == 0x07
                                                               : (v[1] >= 0x03 && v[1] <= 0x06 && v[0] <= 0x01));
        const bool untyped = rich_text_name(want.name_id) &&
                             ((want.flags & 0x08) != 0 || (!known_word && TextRecordWalk::record_at(v, 0, header, length)));
        if (typed || untyped) walk.add_value(v, typed ? 2 : 0);
      }
      zero_words += walk.zero_words;
      unsigned junctions = 0;
      const std::string text = walk.text(junctions);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      ++bodies;
      const auto body = nsf::read_note_body_text(*db, note);
      const bool same_body = body && printable_ascii(body->text) == text;
      bodies_read_differently += !same_body;
      EXPECT_TRUE(same_body) << text;
      if (body && file.ends_with("discuss.nsf")) discussion_bodies[note.note_id] = body->text;
    }
  }
  std::string differing;
  for (const auto& [file, ids] : differing_notes) {
    for (std::uint32_t id : ids) differing += fmt::format(" {}:{:#x}", file, id);
  }
  std::cout << "notes " << notes << ", left to the older reading " << left_to_older_reading << ", values " << values
            << " (" << values_read_differently << " read differently:" << differing << "), bodies " << bodies << " ("
            << bodies_read_differently << " read differently), zero words between records " << zero_words << "\n";
  EXPECT_EQ(values_read_differently, 0u);
  EXPECT_EQ(bodies_read_differently, 0u);
  // Left to the older reading: notes with no area of a known size (64 above ODS 40 with neither an
  // object nor an area inside the record, 26 at ODS 40 and below without a position), and 36 whose
  // area no values fill (objects that hold more than their values, older areas of other sizes).
  EXPECT_EQ(notes, 1027u);
  EXPECT_EQ(left_to_older_reading, 126u);
  EXPECT_EQ(values, 11'705u);
  EXPECT_EQ(bodies, 245u);
  EXPECT_EQ(zero_words, 4u);
  EXPECT_TRUE(discussion_bodies[0x20FA].starts_with("It should allow Edit as an option as in Manuscript."))
      << discussion_bodies[0x20FA];
  EXPECT_TRUE(discussion_bodies[0x20FE].starts_with("I would like to be able to select multiple icons"))
      << discussion_bodies[0x20FE];
}

// Code listings in api507ug.nsf end their lines with NULs inside a paragraph's text records. Where a
// record's text ends in a NUL and the paragraph goes on, the next record starts a line: note 0x9EA
// ends one record with "command prompt: " and two NULs, the next holds the command and two NULs, the
// next the sentence after it.
TEST(CorpusContent, ANulInsideRunTextEndsTheLine) {
  REQUIRE_CORPUS(dir);
  const Opened o = open_corpus(find(dir, "api507ug.nsf"));
  unsigned listing = 0;
  for (const auto& note : o.e.notes) {
    const auto body = nsf::read_note_body_text(o.db, note);
    if (!body) continue;
    SCOPED_TRACE(note.note_id);
    EXPECT_EQ(body->text.find("*/#define"), std::string::npos);
    listing += body->text.find("0x00\n#define FIXED_PITCH") != std::string::npos;
  }
  EXPECT_GT(listing, 0u);
  const auto* command = note_by_id(o.e, 0x9EA);
  ASSERT_NE(command, nullptr);
  const auto body = nsf::read_note_body_text(o.db, *command);
  ASSERT_TRUE(body);
  EXPECT_NE(body->text.find("command prompt: \n\nmake -f sol_2x.mak\n\nThe program should compile"), std::string::npos)
      << body->text;
}

TEST(CorpusContent, GermanAndJapaneseTextDecodes) {
  REQUIRE_CORPUS(dir);
  const struct {
    const char* file;
    const char* text;
  } cases[] = {{"DE-notebook12.ntf", "Ge\xC3\xA4ndert:"}, {"JA-notebook12.ntf", "\xE4\xBD\x9C\xE6\x88\x90\xE6\x97\xA5\xE6\x99\x82"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Opened o = open_corpus(find(dir, c.file));
    bool found = false;
    for (const auto& note : o.e.notes) {
      const auto body = nsf::read_note_body_text(o.db, note);
      if (body && body->text.find(c.text) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
  }
  const Opened ja = open_corpus(find(dir, "JA-notebook12.ntf"));
  bool has_title = false;
  for (const auto& note : ja.e.notes) {
    const auto t = item_named(ja, nsf::read_item_table(ja.db, note), "$TITLE");
    if (t && nsf::format_item_value(*t, nsf::ValueKind::Text).find("\xE3\x83\x8E\xE3\x83\xBC\xE3\x83\x88") !=
                 std::string::npos) {
      has_title = true;
    }
  }
  EXPECT_TRUE(has_title);
}

// Damaged copies of a real file: each gets the verdicts that say what was damaged.
TEST(CorpusContent, DiagnosisOfDamagedCopies) {
  REQUIRE_CORPUS(dir);
  const auto original = read_file(find(dir, "attachment.nsf"));
  const auto healthy = nsf::diagnose_open_failure(original);
  ASSERT_TRUE(healthy.enumerated);
  ASSERT_GT(healthy.census_valid, 0u);
  using V = nsf::CheckVerdict;
  const auto verdicts = [](const nsf::OpenDiagnosis& d) {
    std::vector<V> v;
    for (const auto& c : d.checks) v.push_back(c.verdict);
    return v;
  };
  EXPECT_EQ(verdicts(healthy), std::vector<V>(6, V::Present));

  auto header = original;
  header[0] = 'M';
  header[1] = 'Z';
  const auto h = nsf::diagnose_open_failure(header);
  EXPECT_EQ(verdicts(h), (std::vector<V>{V::Present, V::Damaged, V::Damaged, V::NotReached, V::NotReached, V::NotReached}));
  EXPECT_EQ(h.census_valid, healthy.census_valid);  // the census does not need the header

  auto slots = original;
  std::fill(slots.begin() + 560, slots.begin() + 592, 0);
  const auto s = nsf::diagnose_open_failure(slots);
  EXPECT_EQ(s.checks[3].verdict, V::Damaged);
  EXPECT_EQ(s.checks[3].detail, "no superblock was found where the header points.");
  // Without the page table no summary reference resolves: every note is withheld, none hidden.
  EXPECT_EQ(s.checks[5].detail, "0 note(s) resolved, 27 withheld.");

  auto bdb = original;
  for (const std::size_t slot_at : {624u, 632u}) {
    const std::uint64_t at = 256ull * (bdb[slot_at + 4] | bdb[slot_at + 5] << 8 | bdb[slot_at + 6] << 16);
    if (at != 0) std::fill(bdb.begin() + static_cast<std::ptrdiff_t>(at + 66), bdb.begin() + static_cast<std::ptrdiff_t>(at + 200), 0xFF);
  }
  const auto b = nsf::diagnose_open_failure(bdb);
  EXPECT_EQ(b.checks[4].verdict, V::Damaged);
  EXPECT_NE(b.checks[4].detail.find(" - field names cannot be resolved."), std::string::npos);

  // An unreadable newest superblock body and an unwalkable bucket are reported, not passed over.
  auto newest_body = original;
  {
    auto db = nsf::open_database(original);
    const auto newest = nsf::select_newest_superblock(*db);
    const std::uint64_t slot_at = 560 + 8 * (*newest)->slot;
    const std::uint64_t body_at =
        (newest_body[slot_at] | (newest_body[slot_at + 1] << 8) | (newest_body[slot_at + 2] << 16)) * std::uint64_t{256} + 100;
    for (int i = 0; i < 8; ++i) newest_body[body_at + i] ^= 0xFF;
  }
  const auto nb = nsf::diagnose_open_failure(newest_body);
  EXPECT_EQ(nb.checks[3].verdict, V::Present);
  EXPECT_NE(nb.checks[3].detail.find("1 newer copy(ies) could not be read"), std::string::npos) << nb.checks[3].detail;
  auto bucket = original;
  bucket[std::uint64_t{nsf::open_database(original)->header().data_rrv_bucket_position} * 256 + 1] ^= 0xFF;
  const auto bk = nsf::diagnose_open_failure(bucket);
  EXPECT_EQ(bk.checks[5].verdict, V::Damaged);
  EXPECT_NE(bk.checks[5].detail.find("1 bucket(s) named by the file could not be walked"), std::string::npos)
      << bk.checks[5].detail;
  EXPECT_TRUE(bk.enumerated);

  const std::vector<std::uint8_t> half(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
  const auto t = nsf::diagnose_open_failure(half);
  EXPECT_EQ(t.checks[0].detail, std::to_string(half.size()) + " bytes.");
  // Every structure and every note of this file lies in its first half: the copy still reads whole.
  EXPECT_EQ(verdicts(t), std::vector<V>(6, V::Present));
  EXPECT_EQ(t.notes_resolved, healthy.notes_resolved);
  EXPECT_EQ(t.checks[5].detail, healthy.checks[5].detail);
}

}  // namespace
