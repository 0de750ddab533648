// Items, bodies, attachments and the open diagnosis against real databases, with each place where
// real files differ from a literal reading of the layout pinned to the bytes that show it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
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
  // Notes whose descriptor table holds more or fewer descriptors than their header states.
  std::set<std::string> other_counts;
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
      if (table.items.size() + table.absent.size() != table.declared_count * !nsf::is_deletion_stub(note, db->ods())) {
        other_counts.insert(fmt::format("{}:{:#x}", path.filename().string().substr(path.filename().string().rfind("__") + 2),
                                        note.note_id));
      }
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
  EXPECT_EQ(other_counts, (std::set<std::string>{"EN-notebook12.ntf:0x226", "JA-notebook12.ntf:0x30a", "roundtrip.nsf:0x162"}));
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

// The layout of every note, read from the record's bytes alone by trying every layout they allow: the
// item count (u16 at 50), the sequence (u32 at 26, its low byte), the non-summary position and size
// (u32 at 56 and 60), the descriptors (8 bytes each from offset 84, or 100 above ODS 40: name id,
// flags at 2, value length at 4, the sequence byte at 7; from offset 72 below ODS 20). The area is,
// above ODS 40, the note's non-summary object past its 68-byte header (found by the reader's
// locator), else the stretch of the record at the position; at ODS 40 and below the stretch of the
// file there. The rules of what makes sense are written here from the bytes (only the LMBCS decoder
// is the reader's).
// Counts tried: the stated one; each longer one whose extra descriptors name an item of the name
// table and carry the sequence byte; the stated table cut before its first descriptor naming no item
// of the table. With an area: every set of values that fills it exactly, the others in the record one
// after another from the table's end, all before the area (inside the record) or the record's end;
// and, where the area is larger than the values without the summary flag, those at its start. Without
// an area: every value in descriptor order; above ODS 40 also the values without the summary flag
// after the summary ones, at ODS 40 and below also those left unread. The layout with the fewest
// values that make no sense wins, then an exact fill, the stated count, the fewest values on the side
// their flag does not say. Two layouts left equal leave the note to the reader's older reading.
namespace independent_layout {

using Bytes = nsf::Bytes;

std::uint16_t word(Bytes b, std::uint64_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t dword(Bytes b, std::uint64_t at) { return word(b, at) | std::uint32_t{word(b, at + 2)} << 16; }
bool all_zero(Bytes b) { return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }); }

// Records walked from `at`, with a zero word passed over where a whole record follows it: whether
// they reach the end (or only zero bytes follow), or open with a paragraph (0x81, 0x6D) or its style
// (0x82, 0x83) and break later.
bool rich_text(Bytes v, std::size_t at) {
  const std::size_t start = at;
  std::size_t header = 0, length = 0;
  while (v.size() >= at + 2) {
    if (!TextRecordWalk::record_at(v, at, header, length)) {
      if (v[at] != 0 || v[at + 1] != 0 || !TextRecordWalk::record_at(v, at + 2, header, length)) break;
      at += 2;
    }
    at += length + length % 2;
  }
  if (at >= v.size() || all_zero(v.subspan(at))) return true;
  const std::uint8_t first = v[start];
  return at > start && (first == 0x81 || first == 0x6D || first == 0x82 || first == 0x83);
}

// Eight bytes of a stored time: hundredths of a day (at most 8,639,999) and a Julian day from
// 2,400,000 to 2,550,000 in the low 24 bits of the second word; or that day with no time
// (0xFFFFFFFF), or that time with no day (0xFFFFFF).
bool time_of(Bytes v) {
  if (v.size() != 8) return false;
  const std::uint32_t ticks = dword(v, 0), day = dword(v, 4) & 0xFFFFFF;
  const bool day_ok = day >= 2'400'000 && day <= 2'550'000;
  return (day_ok && (ticks <= 8'639'999 || ticks == 0xFFFFFFFF)) || (day == 0xFFFFFF && ticks <= 8'639'999);
}
bool number_of(Bytes v) {
  if (v.size() != 8) return false;
  double d = 0;
  std::memcpy(&d, v.data(), 8);
  return std::isfinite(d);
}
bool text_of(Bytes v) {
  if (v.empty()) return true;
  if (std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 9 || b == 10 || b == 13 || (b >= 32 && b < 127); })) {
    return true;
  }
  if (v[0] == 0) return false;
  const auto text = nsf::decode_lmbcs_strict(v);
  if (!text) return false;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    if ((c < 32 && c != 0 && c != 9 && c != 10 && c != 13) || c == 127) return false;
    if (c == 0xC2 && i + 1 < text->size() && static_cast<unsigned char>((*text)[i + 1]) < 0xA0) return false;
  }
  return true;
}
// A text list from the first byte: count (not 0), the lengths, the texts filling the rest.
std::optional<std::vector<Bytes>> list_of(Bytes v) {
  if (v.size() < 4 || word(v, 0) == 0 || v.size() < 2 + 2ull * word(v, 0)) return std::nullopt;
  std::vector<Bytes> texts;
  std::size_t at = 2 + 2ull * word(v, 0);
  for (std::size_t i = 0; i < word(v, 0); ++i) {
    const std::size_t length = word(v, 2 + 2 * i);
    if (at + length > v.size()) return std::nullopt;
    texts.push_back(v.subspan(at, length));
    at += length;
  }
  if (at != v.size()) return std::nullopt;
  return texts;
}
bool range_of(Bytes v, bool (*element)(Bytes)) {
  if (v.size() < 4 || (word(v, 0) == 0 && word(v, 2) == 0)) return false;
  if (v.size() != 4 + 8ull * word(v, 0) + 16ull * word(v, 2)) return false;
  for (std::size_t at = 4; at < v.size(); at += 8) {
    if (!element(v.subspan(at, 8))) return false;
  }
  return true;
}
bool time_element(Bytes v) { return all_zero(v) || time_of(v); }

using Kind = nsf::ValueKind;
bool text_kind(Kind k) { return k == Kind::Text || k == Kind::TextList || k == Kind::Rfc822Text; }

bool makes_sense(Bytes v, std::uint16_t flags, Kind kind) {
  if (v.empty()) return true;
  if (flags & 0x0100) return all_zero(v);
  if (text_kind(kind) && list_of(v)) return true;
  const bool typed = (flags & 0x08) == 0 && v.size() >= 2;
  const std::uint16_t type = typed ? word(v, 0) : 0;
  const Bytes rest = typed ? v.subspan(2) : v;
  if (typed && rest.empty() && (type == 1 || type == 3 || type == 4 || type == 7 || (type >> 8 >= 3 && type >> 8 <= 6 && (type & 0xFF) <= 1))) {
    return true;
  }
  switch (type) {
    case 0x0001: return rich_text(v, 2);
    case 0x0003: case 0x0600: case 0x0601: return true;
    case 0x0004: return rest.size() >= 2 && word(rest, 0) != 0 && rest.size() == 2 + 16ull * word(rest, 0);
    case 0x0007: return rest.size() >= 2 && word(rest, 0) != 0 && rest.size() == 2 + 40ull * word(rest, 0);
    case 0x0300: return number_of(rest);
    case 0x0301: return range_of(rest, number_of);
    case 0x0400: return time_of(rest);
    case 0x0401: return range_of(rest, time_element);
    case 0x0500: return text_of(rest);
    case 0x0501: return list_of(rest).has_value();
    case 0x0700: if (v.size() >= 10) return text_of(v.subspan(2, v.size() - 10)); break;
    default: break;
  }
  switch (kind) {
    case Kind::RichText: return rich_text(v, 0);
    case Kind::Text: case Kind::TextList: case Kind::Rfc822Text: return text_of(v);
    case Kind::Number: return number_of(v);
    case Kind::NumberRange: return range_of(v, number_of);
    case Kind::Time: return time_of(v);
    case Kind::TimeRange: return range_of(v, time_element);
    default: return (flags & 0x08) != 0;
  }
}

struct Value {
  std::uint16_t name = 0, flags = 0, length = 0;
  std::optional<Bytes> bytes;  // none: left unread
  bool elsewhere = false;      // in the area, or after the summary values
};

struct Reading {
  enum class Outcome { Chosen, Tied, None } outcome = Outcome::None;
  std::vector<Value> values;
  std::uint16_t count = 0;
};

struct Score {
  unsigned nonsense = 0;
  bool inexact = false, other_count = false;
  unsigned other_side = 0;
  auto operator<=>(const Score&) const = default;
};

class Reader {
 public:
  Reader(Bytes record, std::uint64_t table, std::optional<Bytes> area, std::optional<std::uint64_t> area_at, bool newer,
         const std::vector<std::uint8_t>& kinds)
      : record_(record), table_(table), area_(area), area_at_(area_at), newer_(newer), kinds_(kinds) {}

  Reading read() {
    const std::uint16_t stated = word(record_, 50);
    std::set<std::uint16_t> counts;
    const auto fits = [&](std::uint64_t n) { return table_ + 8 * n <= record_.size() && (!area_at_ || *area_at_ >= table_ + 8 * n); };
    if (fits(stated)) counts.insert(stated);
    // Without a name table no count is extended or cut.
    for (std::uint64_t i = 1; !kinds_.empty() && i < stated && table_ + 8 * (i + 1) <= record_.size(); ++i) {
      if (word(record_, table_ + 8 * i) >= kinds_.size()) {
        if (fits(i)) counts.insert(static_cast<std::uint16_t>(i));
        break;
      }
    }
    for (std::uint64_t n = stated; !kinds_.empty() && table_ + 8 * (n + 1) <= record_.size(); ++n) {
      const std::uint64_t at = table_ + 8 * n;
      if (word(record_, at) >= kinds_.size() || record_[at + 7] != record_[26]) break;
      if (fits(n + 1)) counts.insert(static_cast<std::uint16_t>(n + 1));
    }
    for (const std::uint16_t count : counts) try_count(count, count != stated);
    Reading out;
    if (!best_) return out;
    out.outcome = ways_ > 1 ? Reading::Outcome::Tied : Reading::Outcome::Chosen;
    out.values = best_values_;
    return out;
  }

 private:
  std::vector<Value> descriptors(std::uint16_t count) const {
    std::vector<Value> d;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = table_ + 8 * i;
      d.push_back({word(record_, at), word(record_, at + 2), word(record_, at + 4)});
    }
    return d;
  }
  bool sense(const Value& v, Bytes bytes) const {
    const Kind kind = v.name < kinds_.size() ? static_cast<Kind>(kinds_[v.name]) : Kind::Unknown;
    return bytes.empty() || makes_sense(bytes, v.flags, kind);
  }
  static bool summary(const Value& v) { return (v.flags & 0x04) != 0; }

  void offer(const Score& s, unsigned ways, const std::vector<Value>& values) {
    if (!best_ || s < *best_) {
      best_ = s;
      ways_ = ways;
      best_values_ = values;
    } else if (s == *best_) {
      ways_ += ways;
    }
  }

  // Places the values by a choice of which go elsewhere, one after another on each side; none when
  // the record values do not fit.
  std::optional<std::vector<Value>> place(std::vector<Value> d, const std::vector<bool>& elsewhere, Bytes other,
                                          std::uint64_t other_from, std::uint64_t record_end) const {
    std::uint64_t here = table_ + 8 * d.size(), there = other_from;
    for (std::size_t i = 0; i < d.size(); ++i) {
      std::uint64_t& at = elsewhere[i] ? there : here;
      const Bytes from = elsewhere[i] ? other : record_;
      if (at + d[i].length > (elsewhere[i] ? other.size() : record_end)) return std::nullopt;
      d[i].bytes = from.subspan(at, d[i].length);
      d[i].elsewhere = elsewhere[i];
      at += d[i].length;
    }
    return d;
  }
  unsigned nonsense(const std::vector<Value>& values) const {
    unsigned n = 0;
    for (const Value& v : values) n += v.bytes ? !sense(v, *v.bytes) : (v.length != 0 && (v.flags & 0x0100) == 0);
    return n;
  }

  void try_count(std::uint16_t count, bool other_count) {
    const std::vector<Value> d = descriptors(count);
    const std::uint64_t table_end = table_ + 8ull * count;
    if (!area_) {
      std::vector<bool> none(count, false), after_summary(count);
      for (std::size_t i = 0; i < count; ++i) after_summary[i] = !summary(d[i]);
      std::uint64_t summary_total = 0;
      for (const Value& v : d) summary_total += summary(v) ? v.length : 0;
      std::set<std::vector<std::pair<const std::uint8_t*, std::size_t>>> seen;
      const auto offer_unique = [&](const std::vector<Value>& values) {
        std::vector<std::pair<const std::uint8_t*, std::size_t>> key;
        for (const Value& v : values) key.emplace_back(v.bytes ? v.bytes->data() : nullptr, v.bytes ? v.bytes->size() : 0);
        if (seen.insert(key).second) offer({nonsense(values), false, other_count, 0}, 1, values);
      };
      if (auto in_order = place(d, none, record_, 0, record_.size())) offer_unique(*in_order);
      if (newer_) {
        if (auto split = place(d, after_summary, record_, table_end + summary_total, record_.size())) offer_unique(*split);
      } else if (std::any_of(d.begin(), d.end(), [](const Value& v) { return !summary(v) && v.length != 0; })) {
        std::vector<Value> summaries = d;
        std::uint64_t at = table_end;
        bool fit = true;
        for (Value& v : summaries) {
          if (!summary(v)) continue;
          fit = fit && at + v.length <= record_.size();
          if (fit) v.bytes = record_.subspan(at, v.length);
          at += v.length;
        }
        if (fit) offer_unique(summaries);
      }
      return;
    }
    const std::uint64_t record_end = area_at_ ? *area_at_ : record_.size();
    // Where the area is larger than the values without the summary flag: those at its start.
    std::uint64_t non_summary_total = 0;
    std::vector<bool> by_flag(count);
    for (std::size_t i = 0; i < count; ++i) {
      by_flag[i] = !summary(d[i]);
      non_summary_total += by_flag[i] ? d[i].length : 0;
    }
    if (non_summary_total < area_->size()) {
      if (auto at_start = place(d, by_flag, *area_, 0, record_end)) offer({nonsense(*at_start), true, other_count, 0}, 1, *at_start);
    }
    // Every exact fill: best(i, used) is the best score of placing values i.. with `used` area bytes
    // taken by the values before, counting the layouts that reach it.
    memo_.clear();
    fill_d_ = &d;
    fill_table_end_ = table_end;
    fill_record_end_ = record_end;
    std::vector<std::uint64_t> suffix(count + 1, 0);
    for (std::size_t i = count; i > 0; --i) suffix[i - 1] = suffix[i] + d[i - 1].length;
    fill_suffix_ = &suffix;
    const Best top = best(0, 0);
    if (!top.reachable) return;
    std::vector<bool> choice(count);
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
      choice[i] = memo_.at({i, used}).to_area;
      used += choice[i] ? d[i].length : 0;
    }
    auto values = place(d, choice, *area_, 0, record_end);
    ASSERT_TRUE(values.has_value());
    offer({top.nonsense, false, other_count, top.other_side}, top.ways, *values);
  }

  struct Best {
    bool reachable = false;
    unsigned nonsense = 0, other_side = 0, ways = 0;
    bool to_area = false;
  };
  Best best(std::size_t i, std::uint64_t used) {
    const std::vector<Value>& d = *fill_d_;
    if (i == d.size()) return Best{used == area_->size(), 0, 0, 1};
    if (auto known = memo_.find({i, used}); known != memo_.end()) return known->second;
    const std::uint64_t before = std::accumulate(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(i), std::uint64_t{0},
                                                 [](std::uint64_t s, const Value& v) { return s + v.length; });
    const std::uint64_t in_record = before - used;
    Best result;
    const auto consider = [&](bool to_area) {
      const Value& v = d[i];
      std::uint64_t next_used = used;
      Bytes bytes;
      if (to_area) {
        if (used + v.length > area_->size()) return;
        bytes = area_->subspan(used, v.length);
        next_used += v.length;
      } else {
        if (fill_table_end_ + in_record + v.length > fill_record_end_) return;
        bytes = record_.subspan(fill_table_end_ + in_record, v.length);
      }
      if ((*fill_suffix_)[i + 1] < area_->size() - next_used) return;
      const Best rest = best(i + 1, next_used);
      if (!rest.reachable) return;
      const unsigned n = rest.nonsense + !sense(v, bytes);
      const unsigned o = rest.other_side + (v.length != 0 && to_area == summary(v));
      if (!result.reachable || std::make_pair(n, o) < std::make_pair(result.nonsense, result.other_side)) {
        result = Best{true, n, o, rest.ways, to_area};
      } else if (std::make_pair(n, o) == std::make_pair(result.nonsense, result.other_side)) {
        result.ways += rest.ways;
      }
    };
    if (d[i].length == 0) {
      consider(!summary(d[i]));
    } else {
      consider(true);
      consider(false);
    }
    result.ways = std::min(result.ways, 2u);
    memo_[{i, used}] = result;
    return result;
  }

  Bytes record_;
  std::uint64_t table_;
  std::optional<Bytes> area_;
  std::optional<std::uint64_t> area_at_;
  bool newer_;
  const std::vector<std::uint8_t>& kinds_;
  std::optional<Score> best_;
  unsigned ways_ = 0;
  std::vector<Value> best_values_;
  std::map<std::pair<std::size_t, std::uint64_t>, Best> memo_;
  const std::vector<Value>* fill_d_ = nullptr;
  const std::vector<std::uint64_t>* fill_suffix_ = nullptr;
  std::uint64_t fill_table_end_ = 0, fill_record_end_ = 0;
};

Reading read_note(Bytes file, const nsf::Database& db, const nsf::NoteHeader& note, const std::vector<std::uint8_t>& kinds) {
  const bool newer = db.ods().raw > 40;
  const std::uint64_t extent = std::max(note.record_size, note.summary_slot_length);
  const Bytes record = file.subspan(note.file_offset, std::min<std::uint64_t>(extent, file.size() - note.file_offset));
  const std::uint64_t table = newer ? 100 : db.ods().raw >= 20 ? 84 : 72;
  if (record.size() < table) return {};
  const std::uint64_t position = dword(record, 56), size = dword(record, 60);
  std::optional<Bytes> area;
  std::optional<std::uint64_t> area_at;
  if (newer) {
    if (const auto object = nsf::locate_non_summary_object(db, note); object && object->size() >= 68) {
      area = object->subspan(68);
    } else if (size != 0 && position >= table && position + size <= record.size()) {
      area = record.subspan(position, size);
      area_at = position;
    }
  } else if (position != 0 && size != 0 && position + size <= file.size()) {
    area = file.subspan(position, size);
  }
  return Reader(record, table, area, area_at, newer, kinds).read();
}

}  // namespace independent_layout

// Every note of the corpus read by the independent reading above: every value the reader gives lies
// at the same bytes, a value of a text name that reads as a list from its first byte shows as that
// list, and the body is the text of the records of the rich-text values read from the area or without
// the summary flag (after the type word 0x0001, or from the start for a rich-text name whose value
// carries flag 0x08 or starts with no type word), each holding rich text by the rule above.
TEST(CorpusContent, EveryValueReadsInTheLayoutWhoseValuesMakeSense) {
  REQUIRE_CORPUS(dir);
  unsigned notes = 0, values = 0, values_read_differently = 0, lists = 0, bodies = 0, bodies_read_differently = 0;
  std::vector<std::string> tied, differing;
  for (const auto& path : corpus_databases(dir)) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> bytes = read_file(path);
    const auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    const auto e = nsf::enumerate_notes(*db);
    ASSERT_TRUE(e.ok());
    const nsf::ItemNameTable names = nsf::read_item_name_table(*db);
    for (const auto& note : e->notes) {
      if (nsf::is_deletion_stub(note, db->ods())) continue;
      ++notes;
      SCOPED_TRACE(note.note_id);
      const independent_layout::Reading expected = independent_layout::read_note(bytes, *db, note, names.kinds);
      const std::string where = fmt::format("{}:{:#x}", file.substr(file.rfind("__") + 2), note.note_id);
      if (expected.outcome != independent_layout::Reading::Outcome::Chosen) {
        tied.push_back(where);
        continue;
      }
      const nsf::ItemTable table = nsf::read_item_table(*db, note);
      std::size_t item = 0, absent = 0;
      bool same_note = true;
      TextRecordWalk walk;
      for (const independent_layout::Value& want : expected.values) {
        ++values;
        bool same = false;
        if (!want.bytes) {
          same = absent < table.absent.size() && table.absent[absent].name_id == want.name;
          ++absent;
        } else {
          const nsf::Item* got = item < table.items.size() ? &table.items[item] : nullptr;
          same = got && got->name_id == want.name && got->flags == want.flags && got->value.data() == want.bytes->data() &&
                 got->value.size() == want.bytes->size();
          ++item;
          const auto kind = want.name < names.kinds.size() ? static_cast<nsf::ValueKind>(names.kinds[want.name])
                                                           : nsf::ValueKind::Unknown;
          if (same && independent_layout::text_kind(kind)) {
            if (auto list = independent_layout::list_of(*want.bytes)) {
              ++lists;
              std::string joined;
              for (std::size_t t = 0; t < list->size(); ++t) joined += (t == 0 ? "" : "; ") + nsf::decode_lmbcs((*list)[t]);
              same = nsf::format_item_value(*got, kind) == joined;
            }
          }
          const nsf::Bytes v = *want.bytes;
          const bool typed = (want.flags & 0x08) == 0 && v.size() >= 2 && v[0] == 0x01 && v[1] == 0x00;
          const bool known_word = v.size() >= 2 && (v[1] == 0x00 ? v[0] == 0x01 || v[0] == 0x03 || v[0] == 0x04 || v[0] == 0x07
                                                                 : (v[1] >= 0x03 && v[1] <= 0x06 && v[0] <= 0x01));
          const bool untyped = kind == nsf::ValueKind::RichText && ((want.flags & 0x08) != 0 || !known_word);
          const bool body_value = (want.flags & 0x04) == 0 || want.elsewhere;
          if (body_value && ((typed && independent_layout::rich_text(v, 2)) || (untyped && !typed && independent_layout::rich_text(v, 0)))) {
            walk.add_value(v, typed ? 2 : 0);
          }
        }
        values_read_differently += !same;
        same_note = same_note && same;
        EXPECT_TRUE(same) << "value " << item + absent - 1;
      }
      same_note = same_note && item == table.items.size() && absent == table.absent.size();
      EXPECT_EQ(table.items.size(), item);
      if (!same_note) differing.push_back(where);
      unsigned junctions = 0;
      const std::string text = walk.text(junctions);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      ++bodies;
      const auto body = nsf::read_note_body_text(*db, note);
      const bool same_body = body && printable_ascii(body->text) == text;
      bodies_read_differently += !same_body;
      EXPECT_TRUE(same_body) << text;
    }
  }
  std::cout << "notes " << notes << ", left to the older reading " << tied.size() << ":";
  for (const auto& t : tied) std::cout << " " << t;
  std::cout << "\nvalues " << values << " (" << values_read_differently << " read differently:";
  for (const auto& d : differing) std::cout << " " << d;
  std::cout << "), text lists from the first byte " << lists << ", bodies " << bodies << " (" << bodies_read_differently
            << " read differently)\n";
  EXPECT_EQ(values_read_differently, 0u);
  EXPECT_EQ(bodies_read_differently, 0u);
  // Left to the older reading: design notes whose fills tie (values of equal lengths that make sense
  // either way).
  EXPECT_EQ(notes, 1027u);
  EXPECT_EQ(tied.size(), 7u);
  EXPECT_EQ(values, 12'579u);
  EXPECT_EQ(bodies, 271u);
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
