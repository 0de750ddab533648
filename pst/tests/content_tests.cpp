// Folders, messages, recipients and attachments as the writer builds them.

#include <gtest/gtest.h>

#include "pst/diagnostics.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/content/pst_writer.hpp"
#include "support/pst_diagnostics.hpp"
#include "support/pst_heap_reader.hpp"

namespace {

using pst::Bytes;
using test_support::HeapView;

const Bytes& subnode_bytes(const pst::StoredMessage& m, std::uint32_t nid) {
  for (const auto& e : m.subnodes) {
    if (const auto* bytes = std::get_if<Bytes>(&e.body); e.nid == nid && bytes != nullptr) return *bytes;
  }
  static const Bytes none;
  ADD_FAILURE() << "no subnode " << nid;
  return none;
}

const pst::SubnodeEntry* find_subnode(const pst::StoredMessage& m, std::uint32_t nid) {
  for (const auto& e : m.subnodes) {
    if (e.nid == nid) return &e;
  }
  return nullptr;
}

std::vector<std::uint32_t> subnode_nids(const pst::StoredMessage& m) {
  std::vector<std::uint32_t> out;
  for (const auto& e : m.subnodes) out.push_back(e.nid);
  return out;
}

pst::PstMessage plain(std::string subject) {
  pst::PstMessage m;
  m.subject = std::move(subject);
  return m;
}

TEST(Folders, IdsComeFromTheCounterExceptDeletedItems) {
  pst::PstWriter w;
  EXPECT_EQ(*pst::add_folder(w, "Inbox", std::nullopt), 0x8202u);
  EXPECT_EQ(*pst::add_folder(w, "Deleted Items", std::nullopt), 0x8062u);
  EXPECT_EQ(*pst::add_folder(w, "Sent", std::nullopt), 0x8222u);
  EXPECT_EQ(*pst::add_folder(w, "deleted items", std::nullopt), 0x8242u);
  EXPECT_EQ(*pst::add_folder(w, "Deleted Items", 0x8202u), 0x8262u);
  EXPECT_EQ(*pst::add_folder(w, "inbox", std::nullopt), 0x8282u);  // letter case makes a different name
  EXPECT_EQ(*pst::add_folder(w, "Child", 0x8062u), 0x82A2u);       // Deleted Items is a parent once added
}

TEST(Folders, RefusalsChangeNothing) {
  pst::PstWriter w;
  ASSERT_TRUE(pst::add_folder(w, "A\"b\\c\td\x01", std::nullopt).ok());
  struct Case {
    std::string name;
    std::optional<pst::FolderId> parent;
    std::string text;
  };
  const Case cases[] = {
      {"", std::nullopt, "folder display_name must not be empty"},
      {"X", 0x8062u, "parent FolderId was not returned by add_folder on this writer"},
      {"X", 0x80A2u, "parent FolderId was not returned by add_folder on this writer"},
      {"A\"b\\c\td\x01", std::nullopt, "a sibling folder named \"A\\\"b\\\\c\\td\\u{1}\" already exists under this parent"},
  };
  for (const auto& c : cases) {
    auto r = pst::add_folder(w, c.name, c.parent);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_EQ(w.folders.size(), 1u);
  EXPECT_EQ(w.folder_counter, 0x411u);

  w.folder_counter = 0x7FFFFFF;
  EXPECT_EQ(*pst::add_folder(w, "Last", std::nullopt), 0xFFFFFFE2u);
  auto overflow = pst::add_folder(w, "Next", std::nullopt);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().text, "Invalid nidIndex: 0x08000000");
}

TEST(Folders, HierarchyRowsCarryNameCountsAndClass) {
  auto built = pst::build_hierarchy_rows({{"Inbox", 0x8202, 3, 1, std::string("IPF.Note")},
                                          {"Deleted Items", 0x8062, 0, 0, std::nullopt}},
                                         0x10000);
  ASSERT_TRUE(built.ok());
  const HeapView heap{built->pages};
  const auto table = test_support::read_table(heap);
  ASSERT_EQ(table.row_matrix.size(), 2u * 106);
  const Bytes& rows = table.row_matrix;
  EXPECT_EQ(pst::load_u32(rows, 0), 0x8202u);
  EXPECT_EQ(pst::load_u32(rows, 4), 0x10000u);
  EXPECT_EQ(pst::load_u32(rows, 12), 3u);
  EXPECT_EQ(rows[100], 1);
  EXPECT_EQ(Bytes(rows.begin() + 102, rows.begin() + 106), (Bytes{0xFC, 0x20, 0, 0}));
  EXPECT_EQ(Bytes(rows.begin() + 106 + 102, rows.end()), (Bytes{0xFC, 0, 0, 0}));
  EXPECT_EQ(pst::load_u32(rows, 106 + 4), 0x10001u);
  EXPECT_EQ(heap.allocation(pst::load_u32(rows, 8)), pst::encode_utf16le("Inbox"));
  EXPECT_EQ(heap.allocation(pst::load_u32(rows, 40)), pst::encode_utf16le("IPF.Note"));
}

TEST(Messages, FirstMessageIdsAndGeneratedValues) {
  pst::PstWriter w;
  auto nid = pst::add_message(w, pst::kTopFolderNid, plain("abc"));
  ASSERT_TRUE(nid.ok());
  EXPECT_EQ(*nid, 0x804u);
  EXPECT_EQ(*pst::add_message(w, pst::kTopFolderNid, plain("x")), 0x824u);
  const HeapView heap{w.messages[0].pages};
  EXPECT_EQ(test_support::property_bytes(heap, 0x300B),
            (Bytes{'T', 'R', 'W', 'K', 'M', 'S', 'G', 'K', 0x04, 0x08, 0, 0, 0, 0, 0, 0}));
  const Bytes index = test_support::property_bytes(heap, 0x0071);
  ASSERT_EQ(index.size(), 22u);
  EXPECT_EQ(Bytes(index.begin(), index.begin() + 6), (Bytes{0x01, 0xDA, 0x83, 0x41, 0x6D, 0xDA}));
  EXPECT_EQ(Bytes(index.end() - 3, index.end()), (Bytes{0x04, 0x08, 0x00}));
  EXPECT_EQ(test_support::property_bytes(heap, 0x001A), pst::encode_utf16le("IPM.Note"));
  // MD5 of "ABC" as UTF-16LE.
  EXPECT_EQ(pst::message_conversation_id("abc"),
            (Bytes{0x71, 0x67, 0x74, 0xB5, 0x3A, 0x92, 0xB9, 0x85, 0x25, 0xBB, 0xA1, 0x79, 0xA1, 0x59, 0xCC, 0x71}));
  EXPECT_EQ(pst::message_conversation_id("stra\xC3\x9F" "e"), pst::message_conversation_id("STRASSE"));
}

TEST(Messages, MissingTimesAreLeftOutAndGivenTimesKept) {
  pst::PstWriter w;
  pst::PstMessage dated = plain("dated");
  dated.delivery_time = 0x01D0000000000001;
  dated.last_modification_time = 0x01D0000000000002;
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, plain("undated")).ok());
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, dated).ok());
  const auto undated = test_support::property_records(HeapView{w.messages[0].pages});
  for (const std::uint16_t id : {0x0E06, 0x3007, 0x3008, 0x0039}) EXPECT_EQ(undated.count(id), 0u) << id;
  const HeapView heap{w.messages[1].pages};
  EXPECT_EQ(pst::load_u64(test_support::property_bytes(heap, 0x0E06), 0), 0x01D0000000000001u);
  EXPECT_EQ(pst::load_u64(test_support::property_bytes(heap, 0x0039), 0), 0x01D0000000000001u);
  EXPECT_EQ(pst::load_u64(test_support::property_bytes(heap, 0x3008), 0), 0x01D0000000000002u);
  EXPECT_EQ(test_support::property_records(heap).count(0x3007), 0u);

  // The contents-table rows: the time cells' existence bits follow the same rule.
  const auto& schema = pst::template_schema(pst::kFolderContentsTemplate);
  pst::TableRows rows;
  pst::RowWriter row(schema);
  for (const auto& m : w.messages) {
    pst::write_contents_row(m, 0x10000, row);
    row.finish(rows);
  }
  const Bytes bitmap_undated(rows.row_matrix.begin() + 248, rows.row_matrix.begin() + 256);
  EXPECT_EQ(bitmap_undated, (Bytes{0xFD, 0x27, 0x70, 0, 0, 0x80, 0, 0x20}));
  const Bytes bitmap_dated(rows.row_matrix.begin() + 256 + 248, rows.row_matrix.end());
  EXPECT_EQ(bitmap_dated, (Bytes{0xFD, 0xE7, 0x74, 0, 0, 0x80, 0, 0x20}));
  EXPECT_EQ(pst::load_u64(rows.row_matrix, 256 + 32), 0x01D0000000000001u);
}

TEST(Messages, BodyFlagsAndHtml) {
  pst::PstWriter w;
  pst::PstMessage with = plain("with");
  with.attachments = {{"a.txt", Bytes{1}}};
  with.html_body = "<p>x</p>";
  with.body = "text";
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, plain("without")).ok());
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, with).ok());
  const HeapView without_heap{w.messages[0].pages};
  const auto without = test_support::property_records(without_heap);
  EXPECT_EQ(without.at(0x0E07).hnid, 1u);
  EXPECT_EQ(without.count(0x0E1B), 0u);
  EXPECT_EQ(without.at(0x1000).hnid, 0u);  // present and empty
  EXPECT_EQ(without.count(0x6619), 0u);
  const HeapView with_heap{w.messages[1].pages};
  const auto records = test_support::property_records(with_heap);
  EXPECT_EQ(records.at(0x0E07).hnid, 0x11u);
  EXPECT_EQ(records.at(0x0E1B).hnid, 1u);
  EXPECT_EQ(test_support::property_bytes(with_heap, 0x1013), (Bytes{'<', 'p', '>', 'x', '<', '/', 'p', '>'}));
  EXPECT_EQ(test_support::property_bytes(with_heap, 0x6619), pst::encode_utf16le("text"));
  EXPECT_EQ(w.messages[1].body_preview, "text");
}

TEST(Messages, LongSubjectsMoveToSubnodesInPropertyOrder) {
  struct Case {
    std::size_t chars;
    bool recipients;
    std::vector<std::uint32_t> moved;  // NIDs of 0x0037 then 0x0070, empty when they stay
  };
  const Case cases[] = {{3500, false, {}}, {3501, false, {0xE21F, 0xE23F}}, {3501, true, {0xE23F, 0xE25F}}};
  for (const auto& c : cases) {
    pst::PstWriter w;
    pst::PstMessage m = plain(std::string(c.chars, 's'));
    if (c.recipients) m.recipients = {{"R", "r@example.org", 1}};
    ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, m).ok());
    const auto records = test_support::property_records(HeapView{w.messages[0].pages});
    if (c.moved.empty()) {
      EXPECT_EQ(records.at(0x0037).hnid & 0x1F, 0u);
      continue;
    }
    EXPECT_EQ(records.at(0x0037).hnid, c.moved[0]);
    EXPECT_EQ(records.at(0x0070).hnid, c.moved[1]);
    EXPECT_EQ(subnode_bytes(w.messages[0], c.moved[0]), pst::encode_utf16le(m.subject));
  }
}

TEST(Messages, SenderAndRecipientTextsOfAnyLengthAreStored) {
  pst::PstWriter w;
  pst::PstMessage m = plain("long names");
  m.sender_name = std::string(5000, 'n');
  m.sender_address = std::string(4000, 'a') + "@example.org";
  m.recipients = {{std::string(2000, 'r'), "r@example.org", 1}};
  m.attachments = {{std::string(4000, 'f') + ".txt", Bytes{1, 2}}};
  auto added = pst::add_message(w, pst::kTopFolderNid, m);
  ASSERT_TRUE(added.ok()) << added.error().text;
  const auto& stored = w.messages[0];
  const auto records = test_support::property_records(HeapView{stored.pages});
  for (const std::uint16_t id : {0x0C1A, 0x0042, 0x0C1F, 0x0065, 0x0C19, 0x0041}) {
    EXPECT_EQ(records.at(id).hnid & 0x1F, 0x1Fu) << std::hex << id;  // in a subnode
  }
  EXPECT_EQ(subnode_bytes(stored, records.at(0x0C1A).hnid), pst::encode_utf16le(m.sender_name));
  // The recipient table's name cell (4,000 bytes) is a child of the table's subnode.
  const auto* recipients = find_subnode(stored, 0x692);
  ASSERT_NE(recipients, nullptr);
  ASSERT_EQ(recipients->children.size(), 2u);  // name, one-off entry id
  const auto* name = std::get_if<Bytes>(&recipients->children[0].second);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, pst::encode_utf16le(m.recipients[0].display_name));
  const auto* attachment = find_subnode(stored, 0x805);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->children.size(), 2u);  // the long file name under 0x3707 and 0x3001
}

TEST(Messages, SubnodeOrderAndIdsWithRecipientsAndAttachments) {
  pst::PstWriter w;
  pst::PstMessage m = plain("parts");
  m.recipients = {{"Bob", "bob@example.org", 1}};
  m.attachments = {{"report.pdf", Bytes(1000, 7)}, {"big.bin", Bytes(7001, 8)}};
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, m).ok());
  const auto& stored = w.messages[0];
  EXPECT_EQ(subnode_nids(stored), (std::vector<std::uint32_t>{0x692, 0x805, 0x825, 0x671}));
  const auto* big = find_subnode(stored, 0x825);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->children.size(), 1u);
  EXPECT_EQ(big->children[0].first, 0xE23Fu);  // the data moved with the first free counter
  const auto* attachment_table = find_subnode(stored, 0x671);
  ASSERT_NE(attachment_table, nullptr);
  const auto* pages = std::get_if<pst::HeapPages>(&attachment_table->body);
  ASSERT_NE(pages, nullptr);
  const HeapView table{pages->pages};
  const auto rows = test_support::read_table(table);
  EXPECT_EQ(rows.row_index, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x805, 0}, {0x825, 1}}));
  EXPECT_EQ(pst::load_u32(rows.row_matrix, 12), 1000u + 12 + 8 + 40);
  EXPECT_EQ(rows.row_matrix[28], 0xFE);
  EXPECT_EQ(w.unique, 0x10000u + 1 + 2);  // one recipient row and two attachment rows
  EXPECT_EQ(w.attachment_counter, 0x42u);
}

TEST(Recipients, RowCellsAndEntryId) {
  const Bytes id = pst::build_one_off_entry_id("Ann", "ann@example.org");
  EXPECT_EQ(id.size(), 24u + 8 + 10 + 32);
  EXPECT_EQ(Bytes(id.end() - 2, id.end()), (Bytes{0, 0}));
  EXPECT_EQ(pst::build_one_off_entry_id("Ann", "").size(), 24u + 8 + 10 + 2);

  pst::SubnodeCounter counter(0x711);
  auto built = pst::build_recipient_rows({{"Ann", "ann@example.org", 2}, {"Nobody", "", 1}}, 0x10000, counter);
  ASSERT_TRUE(built.ok());
  const HeapView heap{built->pages};
  const auto table = test_support::read_table(heap);
  const Bytes& rows = table.row_matrix;
  EXPECT_EQ(pst::load_u32(rows, 0), 1u);
  EXPECT_EQ(pst::load_u32(rows, 24), 2u);
  EXPECT_EQ(pst::load_u32(rows, 36), 6u);
  EXPECT_EQ(Bytes(rows.begin() + 50, rows.begin() + 52), (Bytes{0xDF, 0xB0}));
  EXPECT_EQ(heap.allocation(pst::load_u32(rows, 28)), (Bytes{'S', 'M', 'T', 'P', ':', 'A', 'N', 'N', '@', 'E', 'X',
                                                             'A', 'M', 'P', 'L', 'E', '.', 'O', 'R', 'G', 0}));
  EXPECT_EQ(heap.allocation(pst::load_u32(rows, 16)), id);
  EXPECT_EQ(pst::load_u32(rows, 52 + 12), 0u);  // empty address: present, no allocation
  EXPECT_EQ(heap.allocation(pst::load_u32(rows, 52 + 28)), (Bytes{'S', 'M', 'T', 'P', ':', 0}));
  EXPECT_EQ(table.row_index, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}, {2, 1}}));
}

TEST(Attachments, ExtensionAndSize) {
  struct Case {
    std::string name;
    std::string extension;
  };
  const Case cases[] = {{"report.pdf", ".pdf"}, {"archive.tar.gz", ".gz"}, {"README", ""}, {".profile", ".profile"}};
  for (const auto& c : cases) EXPECT_EQ(pst::attachment_extension(c.name), c.extension) << c.name;
  EXPECT_EQ(pst::attachment_size({"report.pdf", Bytes(1000)}), 1060u);
  EXPECT_EQ(pst::attachment_size({"README", Bytes{}}), 12u + 4 * 6);
}

TEST(Messages, UnknownFolderAndCounterOverflowAreRefused) {
  pst::PstWriter w;
  auto unknown = pst::add_message(w, 0x8202, plain("x"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text, "FolderId was not returned by add_folder on this writer");
  w.message_counter = 0x8000000;
  auto overflow = pst::add_message(w, pst::kTopFolderNid, plain("x"));
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().text, "Invalid nidIndex: 0x08000000");
  EXPECT_TRUE(w.messages.empty());
}

TEST(Messages, RowCountWarningOnceAtTheLimitPerFolder) {
  pst::PstWriter w;
  const auto folder = *pst::add_folder(w, "Busy", std::nullopt);
  test_support::DiagnosticRecorder sink;
  for (int i = 0; i < 65537; ++i) ASSERT_TRUE(pst::add_message(w, folder, plain("m")).ok());
  ASSERT_TRUE(pst::add_message(w, pst::kTopFolderNid, plain("elsewhere")).ok());
  std::size_t warnings = 0;
  for (const auto& e : sink.events) warnings += e.level == pst::DiagnosticLevel::Warning ? 1 : 0;
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
