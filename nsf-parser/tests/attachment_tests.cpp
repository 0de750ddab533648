// Attachments and bodies of synthetic databases: "$FILE" items, object records, extraction with the
// digest check, sealed notes, and the body that joins rich text and attachments.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nsf/attachment.hpp"
#include "nsf/body.hpp"
#include "nsf/note.hpp"
#include "support/huffman_encoder.hpp"
#include "support/nsf_image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::ItemSpec;
using test_support::PlannedNote;
using test_support::PlannedObject;

constexpr std::uint16_t body_id = 0, file_id = 1, seal_id = 2, other_file_id = 3;
const std::vector<test_support::ItemName> names = {
    {"Body", 0, 1}, {"$file", 0, 3}, {"$Seal", 0, 0}, {"$FILE1", 0, 3}};

Bytes content(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

std::string sha1_hex(const Bytes& b, bool upper) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(b.data(), b.size(), d);
  std::string out;
  char hex[3];
  for (unsigned char c : d) {
    std::snprintf(hex, sizeof hex, upper ? "%02X" : "%02x", c);
    out += hex;
  }
  return out;
}

ItemSpec file_item(std::uint32_t rrv, const std::string& name, std::uint32_t size, std::uint16_t compression = 0,
                   std::uint16_t name_id = file_id) {
  // Flag 0x02 on every "$FILE" item, as in real files: it does not mean the file is encrypted.
  return {name_id, 0x0006, test_support::file_object_value(rrv, name, size, compression), std::nullopt};
}

struct Opened {
  Bytes bytes;
  nsf::Database db;
  nsf::NoteEnumeration notes;
};

Opened open(Bytes bytes) {
  auto db = nsf::open_database(bytes);
  auto e = nsf::enumerate_notes(*db);
  return {std::move(bytes), *db, *e};
}

const nsf::NoteHeader& note(const Opened& o, std::uint32_t id) {
  for (const auto& n : o.notes.notes) {
    if (n.note_id == id) return n;
  }
  throw std::runtime_error("no such note");
}

TEST(Attachments, ExtractWithEveryOutcome) {
  const Bytes data = content(300);
  Bytes longer = data;
  longer.insert(longer.end(), {9, 9, 9});
  std::string bad_digest = sha1_hex(data, true);
  bad_digest[10] = 'G';
  const std::vector<PlannedObject> objects = {
      {0x1000, longer, std::nullopt},                                 // stored, longer than declared
      {0x1004, data, sha1_hex(data, false)},                          // lower-case digest
      {0x1008, data, bad_digest},                                     // not hex: no check
      {0x100C, test_support::huffman_compress(data), sha1_hex(data, true)},
      {0x1010, Bytes(data.begin(), data.end() - 1), std::nullopt},    // short
      {0x1014, content(300), sha1_hex(content(299), true)},           // digest of other bytes
  };
  const PlannedNote doc{0x20, 1, 0, 0, 0, 0, 1,
                     {file_item(0x1000, "a.bin", 300), file_item(0x1004, "b.bin", 300),
                      file_item(0x1008, "c.bin", 300), file_item(0x100C, "d.bin", 300, 1),
                      file_item(0x1010, "e.bin", 300), file_item(0x1014, "f.bin", 300),
                      file_item(0x2000, "g.bin", 300), file_item(0x1000, "h.bin", 300, 7),
                      file_item(0x1000, "other.bin", 300, 0, other_file_id)}};
  for (const std::uint32_t ods : {20u, 43u}) {
    SCOPED_TRACE(ods);
    const Opened o = open(ods > 40 ? test_support::build_newer_content_database(ods, {doc}, objects, names)
                                   : test_support::build_legacy_database(ods, {doc}, objects, names));
    const auto refs = nsf::list_note_attachments(o.db, note(o, 0x20));
    ASSERT_EQ(refs.size(), 8u);  // a 6-byte "$FILE1" name is not an attachment name
    EXPECT_EQ(refs[0].file_name, "a.bin");
    EXPECT_FALSE(refs[0].sealed);
    using E = nsf::AttachmentError;
    const std::optional<E> expected[] = {std::nullopt,         std::nullopt, std::nullopt,
                                         std::nullopt,         E{E::StoredObjectShort{}}, E{E::Sha1Mismatch{}},
                                         E{E::ObjectNotFound{}}, E{E::UnsupportedCompression{7}}};
    for (std::size_t i = 0; i < refs.size(); ++i) {
      SCOPED_TRACE(refs[i].file_name);
      auto read = nsf::read_attachment_object(o.db, refs[i]);
      ASSERT_EQ(read.ok(), !expected[i].has_value());
      if (read.ok()) {
        EXPECT_EQ(*read, data);
      } else {
        EXPECT_EQ(read.error(), *expected[i]);
      }
    }
    EXPECT_EQ(nsf::count_undecodable_file_items(o.db, note(o, 0x20)), 0u);
  }
}

TEST(Attachments, UndecodableItemsAndMissingNameTable) {
  Bytes not_a_file = test_support::file_object_value(0x1000, "x.bin", 5, 0);
  not_a_file[2] = 1;  // object type 1 is not a file
  const PlannedNote doc{0x20, 1, 0, 0, 0, 0, 1,
                     {file_item(0x1000, "ok.bin", 5), {file_id, 0x0006, not_a_file, std::nullopt},
                      {file_id, 0x0006, Bytes{0x03, 0x00, 0x00}, std::nullopt}}};
  Bytes bytes = test_support::build_legacy_database(20, {doc}, {{0x1000, content(5), std::nullopt}}, names);
  {
    const Opened o = open(bytes);
    EXPECT_EQ(nsf::list_note_attachments(o.db, note(o, 0x20)).size(), 1u);
    EXPECT_EQ(nsf::count_undecodable_file_items(o.db, note(o, 0x20)), 2u);
  }
  // Without a readable name table no item is known to be "$FILE".
  std::fill(bytes.begin() + 50, bytes.begin() + 54, 0);
  const Opened o = open(bytes);
  EXPECT_TRUE(nsf::list_note_attachments(o.db, note(o, 0x20)).empty());
  EXPECT_EQ(nsf::count_undecodable_file_items(o.db, note(o, 0x20)), 0u);
}

TEST(Attachments, SealedNoteNeverYieldsUncheckedBytes) {
  const Bytes data = content(40);
  const std::vector<PlannedObject> objects = {{0x1000, data, std::nullopt}, {0x1004, data, sha1_hex(data, true)}};
  const PlannedNote sealed{0x20, 1, 0, 0, 0, 0, 1,
                        {{seal_id, 0x0004, Bytes(12, 0xEE), std::nullopt}, file_item(0x1000, "plain.bin", 40),
                         file_item(0x1004, "checked.bin", 40), file_item(0x2000, "missing.bin", 40)}};
  const Opened o = open(test_support::build_legacy_database(20, {sealed}, objects, names));
  const auto refs = nsf::list_note_attachments(o.db, note(o, 0x20));
  ASSERT_EQ(refs.size(), 3u);
  const nsf::AttachmentError encrypted{nsf::AttachmentError::Encrypted{}};
  EXPECT_TRUE(refs[0].sealed);
  EXPECT_EQ(nsf::read_attachment_object(o.db, refs[0]).error(), encrypted);  // no digest to vouch for it
  EXPECT_EQ(*nsf::read_attachment_object(o.db, refs[1]), data);             // the digest matches
  EXPECT_EQ(nsf::read_attachment_object(o.db, refs[2]).error(), encrypted);  // not "object not found"
}

TEST(NoteBody, JoinsRichTextHotspotsAndAttachmentBytes) {
  const Bytes data = content(64);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2};
  Bytes rich = {0x01, 0x00};  // rich-text type word
  for (const auto& r : {test_support::cd_paragraph(), test_support::cd_text("Hello"),
                        test_support::cd_file_hotspot("REPORT.bin"), test_support::cd_image_header(1),
                        test_support::cd_image_segment(gif)}) {
    rich.insert(rich.end(), r.begin(), r.end());
  }
  const std::vector<PlannedObject> objects = {{0x1000, data, std::nullopt}};
  const PlannedNote doc{0x20, 1, 0, 0, 0, 0, 1,
                     {{body_id, 0x0000, rich, std::nullopt}, file_item(0x1000, "report.BIN", 64),
                      file_item(0x2000, "lost.bin", 9)}};
  const PlannedNote blank{0x24, 1, 0, 0, 0, 0, 1, {{body_id, 0x0000, {0x01, 0x00, 0x85, 0x06, 0, 0, 0, 0}, std::nullopt}}};
  const Opened o = open(test_support::build_legacy_database(20, {doc, blank}, objects, names));

  const auto body = nsf::read_note_body(o.db, note(o, 0x20));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->text, "Hello");
  ASSERT_EQ(body->attachments.size(), 3u);
  EXPECT_EQ(body->attachments[0], (nsf::BodyAttachment{"REPORT.bin", data, true}));
  EXPECT_EQ(body->attachments[1], (nsf::BodyAttachment{"image_1.gif", gif, false}));
  // An object that cannot be read is flagged, so that an empty file is never mistaken for it.
  EXPECT_EQ(body->attachments[2], (nsf::BodyAttachment{"lost.bin", {}, true, true}));

  // The text-only path renders the same body and reads no attachment object.
  const auto text_only = nsf::read_note_body_text(o.db, note(o, 0x20));
  ASSERT_TRUE(text_only.has_value());
  EXPECT_EQ(text_only->text, body->text);
  EXPECT_EQ(text_only->attachments[0], (nsf::BodyAttachment{"REPORT.bin", {}, true}));

  EXPECT_FALSE(nsf::read_note_body(o.db, note(o, 0x24)).has_value());
}

TEST(NoteBody, OlderFilesKeepBodyRecordsWithoutTheTypeWord) {
  const auto records = [](std::initializer_list<Bytes> parts, Bytes out = {}) {
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const Bytes type_word = {0x01, 0x00};
  // In item order: a body stored without its type word (flag 0x08, records from the first byte), a
  // seal whose bytes happen to start like the rich-text type word (flag 0x08: they are not one), a
  // typed body value, and a summary copy that is no part of the body.
  const PlannedNote doc{
      0x20, 1, 0, 0, 0, 0, 1,
      {{body_id, 0x0008, records({test_support::cd_paragraph(), test_support::cd_text("First line")}), std::nullopt},
       {seal_id, 0x000A, records({test_support::cd_text("not text")}, type_word), std::nullopt},
       {body_id, 0x0000, records({test_support::cd_paragraph(), test_support::cd_text("Second line")}, type_word),
        std::nullopt},
       {body_id, 0x000C, records({test_support::cd_text("summary")}), std::nullopt}}};
  for (const std::uint32_t ods : {17u, 20u}) {
    SCOPED_TRACE(ods);
    const Opened o = open(test_support::build_legacy_database(ods, {doc}, {}, names));
    const auto body = nsf::read_note_body(o.db, note(o, 0x20));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->text, "First line\nSecond line");
    ASSERT_EQ(body->runs.size(), 2u);
  }
}

TEST(NoteBody, NewerLayoutReadsTheNonSummaryObjectOfItsOwnNote) {
  Bytes records;
  for (const auto& r : {test_support::cd_paragraph(), test_support::cd_text("Object text")}) {
    records.insert(records.end(), r.begin(), r.end());
  }
  // Above ODS 40 the object keeps rich text without its type word (flag 0x08).
  const PlannedNote doc{0x20, 1, 0, 0, 0, 0, 1, {{body_id, 0x0008, records, std::nullopt}}};
  Opened o = open(test_support::build_newer_content_database(43, {doc}, {}, names));
  const auto& header = note(o, 0x20);
  ASSERT_TRUE(nsf::locate_body_object(o.db, header).has_value());
  EXPECT_EQ(nsf::read_note_body(o.db, header)->text, "Object text");

  // An object that names another note is not this note's body.
  nsf::NoteHeader other = header;
  other.note_id = 0x24;
  EXPECT_FALSE(nsf::locate_body_object(o.db, other).has_value());
  EXPECT_FALSE(nsf::read_note_body(o.db, other).has_value());
}

}  // namespace
