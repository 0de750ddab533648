// The store assembly from the empty-store template, and writing the file out.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/folders.hpp"
#include "pst/ndb/block.hpp"
#include "pst/ndb/encoding.hpp"
#include "pst/ndb/page.hpp"
#include "pst/write_pst_file.hpp"
#include "pst/writer/store.hpp"
#include "support/pst_diagnostics.hpp"
#include "support/pst_heap_reader.hpp"

namespace {

namespace fs = std::filesystem;
using pst::Bytes;
using test_support::HeapView;

pst::PstHeader store_header_of(const Bytes& file) {
  pst::MemorySource source(file);
  auto header = pst::read_pst_header(source);
  EXPECT_TRUE(header.ok());
  return header.ok() ? *header : pst::PstHeader{};
}

std::vector<pst::PendingNode> nodes_of(pst::PstWriter& writer) {
  auto nodes = pst::template_nodes(writer.store_display_name);
  EXPECT_TRUE(nodes.ok());
  EXPECT_TRUE(pst::build_folder_and_message_nodes(writer, *nodes).ok());
  return std::move(*nodes);
}

const pst::PendingNode& node(const std::vector<pst::PendingNode>& nodes, std::uint32_t nid) {
  for (const auto& n : nodes) {
    if (n.nid == nid) return n;
  }
  ADD_FAILURE() << "no node " << nid;
  return nodes.front();
}

HeapView heap_of(const pst::PendingNode& n) {
  if (const auto* bytes = std::get_if<Bytes>(&n.body)) return HeapView{{*bytes}};
  if (const auto* heap = std::get_if<pst::HeapPages>(&n.body)) return HeapView{heap->pages};
  return HeapView{};
}

TEST(EncodeTable, IsAPermutationThatDecodesBack) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes encoded = all;
  pst::encode_permute(encoded);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0x41, 0x36, 0x13, 0x62}));
  Bytes sorted = encoded;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all);
  pst::decode_permute(encoded);
  EXPECT_EQ(encoded, all);
}

TEST(StoreAssembly, EmptyStoreIsTheTemplateAlone) {
  pst::PstWriter writer;
  const auto nodes = nodes_of(writer);
  EXPECT_EQ(nodes.size(), 47u);
  const auto top = test_support::read_table(heap_of(node(nodes, 0x802D)));
  EXPECT_EQ(top.row_index, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x8062, 0}}));
  EXPECT_EQ(test_support::read_table(heap_of(node(nodes, 0x12D))).row_count, 4u);
  EXPECT_EQ(test_support::read_table(heap_of(node(nodes, 0x12E))).row_count, 0u);
  EXPECT_EQ(test_support::property_bytes(heap_of(node(nodes, 0x21)), 0x3001), pst::encode_utf16le("Empty"));
  EXPECT_EQ(std::get<Bytes>(node(nodes, 0x61).body).size(), 1468u);
  EXPECT_EQ(std::get<Bytes>(node(nodes, 0x21).body).size(), 294u);

  auto image = pst::serialize_pst_store(pst::PstWriter{});
  ASSERT_TRUE(image.ok());
  const auto header = store_header_of(*image);
  EXPECT_EQ(header.next_page_bid, image->size());
  EXPECT_EQ(header.root.file_eof, image->size());
  EXPECT_EQ(header.root.amap_valid, pst::AmapStatus::Invalid);
  EXPECT_EQ(header.crypt_method, pst::CryptMethod::Permute);
  EXPECT_EQ(header.next_node_index[4], 0x10000u);

  // The first block is the root folder's property context, stored encoded at 0x4800 with BID 0x10.
  const Bytes& root_folder = std::get<Bytes>(node(nodes, 0x122).body);
  const std::size_t trailer = 0x4800 + pst::block_size(static_cast<std::uint16_t>(root_folder.size())) - 16;
  EXPECT_EQ(pst::load_u64(*image, trailer + 8), 0x10u);
  Bytes stored(image->begin() + 0x4800, image->begin() + 0x4800 + static_cast<std::ptrdiff_t>(root_folder.size()));
  EXPECT_NE(stored, root_folder);
  pst::decode_permute(stored);
  EXPECT_EQ(stored, root_folder);
}

TEST(StoreAssembly, DisplayNamePatchKeepsTheOtherStoreProperties) {
  auto plain = pst::template_nodes(std::nullopt);
  auto named = pst::template_nodes(std::string("Case 12 \xF0\x9F\x93\x81"));
  ASSERT_TRUE(plain.ok() && named.ok());
  const HeapView before = heap_of(node(*plain, 0x21));
  const HeapView after = heap_of(node(*named, 0x21));
  const auto old_records = test_support::property_records(before);
  const auto new_records = test_support::property_records(after);
  ASSERT_EQ(old_records.size(), new_records.size());
  for (const auto& [id, record] : old_records) {
    EXPECT_EQ(new_records.at(id).type, record.type);
    if (id == 0x3001) continue;
    if (record.type == 0x0102 || record.type == 0x001F) {
      EXPECT_EQ(test_support::property_bytes(after, id), test_support::property_bytes(before, id)) << id;
    } else {
      EXPECT_EQ(new_records.at(id).hnid, record.hnid);
    }
  }
  EXPECT_EQ(test_support::property_bytes(after, 0x3001), pst::encode_utf16le("Case 12 \xF0\x9F\x93\x81"));
}

TEST(StoreAssembly, NodeCountersRiseAboveTheHighestIdOfEachType) {
  std::vector<pst::PendingNode> nodes;
  pst::PendingNode message{Bytes{1}, std::vector<pst::SubnodeEntry>{{(0x500u << 5) | 0x1F, Bytes{2}, {}}}, std::nullopt,
                           (0x10000u << 5) | 4};
  nodes.push_back(std::move(message));
  auto image = pst::assemble_store_image(std::move(nodes), {});
  ASSERT_TRUE(image.ok());
  const auto header = store_header_of(*image);
  EXPECT_EQ(header.next_node_index[4], 0x10001u);
  EXPECT_EQ(header.next_node_index[31], 0x501u);
  EXPECT_EQ(header.next_node_index[2], 0x400u);
}

TEST(StoreAssembly, MessagesOfTheTopFolderGoToExported) {
  pst::PstWriter writer;
  pst::PstMessage m;
  m.subject = "top";
  ASSERT_TRUE(pst::add_message(writer, pst::kTopFolderNid, m).ok());
  ASSERT_TRUE(pst::add_folder(writer, "Exported", std::nullopt).ok());
  const auto nodes = nodes_of(writer);
  EXPECT_EQ(node(nodes, 0x804).parent, pst::kExportedFolderNid);
  EXPECT_EQ(node(nodes, 0x80A2).parent, pst::kTopFolderNid);
  EXPECT_EQ(test_support::read_table(heap_of(node(nodes, 0x80AE))).row_count, 1u);
  const auto top = test_support::read_table(heap_of(node(nodes, 0x802D)));
  EXPECT_EQ(top.row_index, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x8062, 0}, {0x80A2, 1}, {0x8202, 2}}));
  EXPECT_EQ(test_support::property_records(heap_of(node(nodes, 0x80A2))).at(0x3602).hnid, 1u);  // content count
}

TEST(StoreAssembly, UserDeletedItemsReplacesTheTemplateFolderInPlace) {
  pst::PstWriter writer;
  ASSERT_EQ(*pst::add_folder(writer, "Deleted Items", std::nullopt), pst::kDeletedItemsNid);
  pst::PstMessage m;
  m.subject = "gone";
  ASSERT_TRUE(pst::add_message(writer, pst::kDeletedItemsNid, m).ok());
  const auto nodes = nodes_of(writer);
  EXPECT_EQ(nodes.size(), 48u);  // the template and the message
  EXPECT_EQ(test_support::read_table(heap_of(node(nodes, 0x806E))).row_count, 1u);
  EXPECT_EQ(test_support::read_table(heap_of(node(nodes, 0x802D))).row_count, 1u);
}

TEST(StoreAssembly, HierarchyRowMatrixLeavesTheHeapPast75Subfolders) {
  for (const int count : {75, 76}) {
    pst::PstWriter writer;
    const auto parent = *pst::add_folder(writer, "Parent", std::nullopt);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(pst::add_folder(writer, "F" + std::to_string(i), parent).ok());
    const auto nodes = nodes_of(writer);
    const auto& hierarchy = node(nodes, 0x820D);
    EXPECT_EQ(hierarchy.subnodes.has_value(), count == 76);
    if (count == 76) {
      EXPECT_EQ(hierarchy.subnodes->front().nid, 0xE25Fu);
    }
  }
}

class WritePstFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::create_private_temp_dir("pst-write-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WritePstFile, FinishedFileHasValidMapsAndTheDensityList) {
  const fs::path path = dir_ / "case 12.export.pst";
  auto writer = pst::create_pst_writer(path);
  ASSERT_TRUE(writer.ok());
  pst::PstMessage m;
  m.subject = "one";
  m.recipients = {{"R", "r@example.org", 1}};
  ASSERT_TRUE(pst::add_message(*writer, pst::kTopFolderNid, m).ok());
  ASSERT_TRUE(pst::write_pst_file(std::move(*writer)).ok());

  Bytes file(fs::file_size(path));
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto header = store_header_of(file);
  EXPECT_EQ(header.root.amap_valid, pst::AmapStatus::Valid2);
  EXPECT_EQ(header.root.pmap_free, 0u);
  EXPECT_EQ(file[0x4200 + 496], 0x86);
  // dwUnique: one recipient row, the Exported contents row and the top folder's two rows, then
  // four more from the write transaction.
  EXPECT_EQ(header.unique, 0x10000u + 1 + 1 + 2 + 4);

  auto again = pst::create_pst_writer(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, pst::IoErrorKind::AlreadyExists);
  EXPECT_EQ(fs::file_size(path), file.size());
}

TEST_F(WritePstFile, MessagesReachTheFileAsTheyArriveAndAnUnfinishedStoreIsRemoved) {
  const fs::path path = dir_ / "unfinished.pst";
  {
    auto writer = pst::create_pst_writer(path);
    ASSERT_TRUE(writer.ok());
    pst::PstMessage m;
    m.subject = "large";
    m.attachments.push_back({"big.bin", Bytes(3 << 20, 0x41)});
    ASSERT_TRUE(pst::add_message(*writer, pst::kTopFolderNid, m).ok());
    // The attachment is on disk and no longer held; the header is still zeros, so the file does
    // not pass for a store while it is being written.
    EXPECT_GT(fs::file_size(path), std::uintmax_t{3} << 20);
    EXPECT_TRUE(writer->messages[0].written);
    EXPECT_TRUE(writer->messages[0].subnodes.empty());
    Bytes head(4);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 4);
    EXPECT_EQ(head, Bytes(4, 0));
  }
  EXPECT_FALSE(fs::exists(path));

  // A store that cannot be completed is removed too.
  auto writer = pst::create_pst_writer(path);
  ASSERT_TRUE(writer.ok());
  pst::PstMessage m;
  m.subject = "one";
  ASSERT_TRUE(pst::add_message(*writer, pst::kTopFolderNid, m).ok());
  writer->store_display_name = std::string(70000, 'x');  // too large for the store's property context
  EXPECT_FALSE(pst::write_pst_file(std::move(*writer)).ok());
  EXPECT_FALSE(fs::exists(path));
}

TEST(StoreName, FinalComponentWithoutItsExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  const Case cases[] = {{"/out/case 12.export.pst", "case 12.export"},
                        {"/out/.pst", ".pst"},
                        {"/out/archive", "archive"},
                        {"/out/bad\xFF.pst", "bad\xEF\xBF\xBD"},
                        {"/out/", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(pst::store_name_from_path(c.path), c.name) << c.path;
}

// A file whose finish_write fails from the n-th call on.
class FailingFile final : public pst::PstFile {
 public:
  explicit FailingFile(int fail_from) : fail_from_(fail_from) {}
  pst::IoStatus begin_write() override { return base::Done{}; }
  pst::IoStatus finish_write() override {
    if (++calls_ >= fail_from_) return base::fail(pst::invalid_data("disk full"));
    return base::Done{};
  }
  pst::PstFileMap& node_map() override { return map_; }
  pst::PstFileMap& block_map() override { return map_; }
  int calls_ = 0;

 private:
  int fail_from_;
  pst::PstFileMap map_;
};

TEST(PstFileLock, BothFlushesReportTheirFailure) {
  test_support::DiagnosticRecorder recorder;
  FailingFile file(2);
  {
    pst::PstFileLock lock(file);
    EXPECT_TRUE(lock.flush().ok());
    auto released = lock.release();
    ASSERT_FALSE(released.ok());  // the releasing flush's failure is returned, not dropped
    EXPECT_EQ(released.error().text, "disk full");
  }
  EXPECT_EQ(file.calls_, 2);  // the destructor does not flush a released lock again
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].name, "PstFinishWriteFailed");
  EXPECT_EQ(recorder.events[1].name, "PstFileLockGuardFlushFailed");
  EXPECT_EQ(recorder.events[1].message, "Writing to the PST file failed");

  FailingFile dropped(1);
  { const pst::PstFileLock lock(dropped); }
  EXPECT_EQ(dropped.calls_, 1);  // releasing without a call still flushes once
}

}  // namespace
