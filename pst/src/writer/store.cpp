#include "pst/writer/store.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pst/ndb/block.hpp"
#include "pst/ndb/encoding.hpp"
#include "pst/writer/btree_pages.hpp"
#include "pst/writer/content/store_template.hpp"
#include "pst/writer/heap_node.hpp"
#include "pst/writer/property_context.hpp"

namespace pst {
namespace {

// Raises the next-index counter of the NID's type past the NID's index.
void note_nid(std::array<std::uint32_t, 32>& counters, std::uint32_t nid) {
  const std::uint64_t next = std::uint64_t{nid >> 5} + 1;
  auto& counter = counters[nid & 0x1F];
  counter = static_cast<std::uint32_t>(std::max<std::uint64_t>(counter, std::min<std::uint64_t>(next, 0xFFFFFFFF)));
}

IoResult<std::uint64_t> store_node_body(BlockAllocator& allocator, const NodeBody& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) return store_bytes_as_data_tree(allocator, *bytes);
  if (const auto* heap = std::get_if<HeapPages>(&body)) return store_pages_as_data_tree(allocator, heap->pages);
  return std::uint64_t{0};
}

template <class Entry, class Key, class WriteLeaf>
IoStatus write_tree(ByteSink& sink, const BTreePlan& plan, const std::vector<Entry>& entries,
                    std::size_t capacity, PageType type, Key key, WriteLeaf write_leaf) {
  std::vector<std::uint64_t> leaf_keys;
  const auto& leaves = plan.levels.front();
  for (std::size_t p = 0; p < leaves.size(); ++p) {
    const std::size_t first = std::min(entries.size(), p * capacity);
    const std::size_t last = std::min(entries.size(), first + capacity);
    const std::span<const Entry> slice(entries.data() + first, last - first);
    if (auto r = write_leaf(sink, leaves[p], slice); !r.ok()) return r;
    leaf_keys.push_back(slice.empty() ? 0 : key(slice.front()));
  }
  return write_btree_intermediate_pages(sink, plan, type, std::move(leaf_keys));
}

// Rebuilds the store's property context with `display_name` under 0x3001, keeping the others.
IoResult<Bytes> patch_store_display_name(std::span<const std::uint8_t> body, const std::string& display_name) {
  if (body.size() < 2) return base::fail(make_store_template_error("truncated"));
  const std::uint16_t ibhnpm = load_u16(body, 0);
  if (body.size() < std::size_t{ibhnpm} + 2 || body.size() < 8) return base::fail(make_store_template_error("truncated"));
  const std::uint16_t alloc_count = load_u16(body, ibhnpm);
  auto header = read_hn_allocation(body, ibhnpm, alloc_count, load_u32(body, 4));
  if (!header.ok()) return base::fail(header.take_error());
  const auto& h = *header;
  if (h.size() < 8 || h[1] != 2 || h[2] != 6 || h[3] != 0) {
    return base::fail(make_store_template_error("not a flat PC BTH"));
  }
  auto records = read_hn_allocation(body, ibhnpm, alloc_count, load_u32(h, 4));
  if (!records.ok()) return base::fail(records.take_error());
  PropertyList list;
  for (std::size_t at = 0; at + 8 <= records->size(); at += 8) {
    const std::uint16_t id = load_u16(*records, at);
    const std::uint16_t type = load_u16(*records, at + 2);
    const std::uint32_t hnid = load_u32(*records, at + 4);
    if (id == 0x3001) {
      list.properties.push_back({id, type, encode_utf16le(display_name)});
      continue;
    }
    switch (type) {
      case 0x0002: case 0x0003: case 0x000A: case 0x000B:
        list.properties.push_back({id, type, InlineValue{hnid}});
        break;
      case 0x001F: case 0x0102: {
        Bytes value;
        if (hnid != 0) {
          auto bytes = read_hn_allocation(body, ibhnpm, alloc_count, hnid);
          if (!bytes.ok()) return base::fail(bytes.take_error());
          value.assign(bytes->begin(), bytes->end());
        }
        list.properties.push_back({id, type, std::move(value)});
        break;
      }
      default:
        return base::fail(make_store_template_error(fmt::format("unhandled property type 0x{:04X}", type)));
    }
    if (auto r = check_property_type(type); !r.ok()) return base::fail(r.take_error());
  }
  return build_single_page_property_context(std::move(list));
}

}  // namespace

IoResult<std::vector<PendingNode>> template_nodes(const std::optional<std::string>& display_name) {
  std::vector<PendingNode> nodes;
  for (const auto& folder : template_folders()) {
    PropertyList list;
    for (const auto& p : folder.properties) {
      if (auto r = check_property_type(p.type); !r.ok()) return base::fail(r.take_error());
      list.properties.push_back(p);
    }
    auto page = build_single_page_property_context(std::move(list));
    if (!page.ok()) return base::fail(page.take_error());
    nodes.push_back({std::move(*page), std::nullopt, folder.parent, folder.nid});
  }
  for (const auto& table : template_tables()) {
    auto page = build_template_table_context(*table.schema, table.rows);
    if (!page.ok()) return base::fail(page.take_error());
    nodes.push_back({std::move(*page), std::nullopt, std::nullopt, table.nid});
  }
  auto bodies = template_bodies();
  if (!bodies.ok()) return base::fail(bodies.take_error());
  for (auto& b : *bodies) {
    if (b.nid == kStorePropertiesNid && display_name) {
      auto patched = patch_store_display_name(b.body, *display_name);
      if (!patched.ok()) return base::fail(patched.take_error());
      b.body = std::move(*patched);
    }
    nodes.push_back({std::move(b.body), std::nullopt, std::nullopt, b.nid});
  }
  for (const std::uint32_t nid : kEmptyTemplateNodes) nodes.push_back({std::monostate{}, std::nullopt, std::nullopt, nid});
  return nodes;
}

IoStatus store_node(StoreAssembly& assembly, PendingNode node) {
  note_nid(assembly.counters, node.nid);
  auto data = store_node_body(assembly.allocator, node.body);
  if (!data.ok()) return base::fail(data.take_error());
  std::uint64_t sub = 0;
  if (node.subnodes && *data != 0) {
    for (const auto& entry : *node.subnodes) {
      note_nid(assembly.counters, entry.nid);
      for (const auto& [child, body] : entry.children) note_nid(assembly.counters, child);
    }
    auto built = build_subnode_tree(assembly.allocator, std::move(*node.subnodes));
    if (!built.ok()) return base::fail(built.take_error());
    sub = *built;
  }
  assembly.nodes.push_back(NodeBTreeEntry{node.nid, *data, sub, node.parent.value_or(0)});
  return base::Done{};
}

IoResult<std::uint64_t> finish_store(StoreAssembly& assembly, std::vector<PendingNode> nodes,
                                     const StoreImageOptions& options, ByteSink& sink) {
  BlockAllocator& allocator = assembly.allocator;
  // Each node's blocks are written before the next is stored, so no more than one node is held.
  if (auto r = allocator.write_pending(sink, options.crypt_method); !r.ok()) return base::fail(r.take_error());
  for (auto& node : nodes) {
    if (auto r = store_node(assembly, std::exchange(node, PendingNode{})); !r.ok()) return base::fail(r.take_error());
    if (auto r = allocator.write_pending(sink, options.crypt_method); !r.ok()) return base::fail(r.take_error());
  }

  std::vector<BlockBTreeEntry> bbt = allocator.bbt_entries();
  std::vector<NodeBTreeEntry>& nbt = assembly.nodes;
  std::sort(bbt.begin(), bbt.end(),
            [](const auto& a, const auto& b) { return block_btree_key(a.block.bid) < block_btree_key(b.block.bid); });
  std::sort(nbt.begin(), nbt.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  const auto nbt_plan = plan_btree_pages(allocator, nbt.size(), kNodeBTreeLeafCapacity);
  const auto bbt_plan = plan_btree_pages(allocator, bbt.size(), kBlockBTreeLeafCapacity);
  auto next_block = make_block_id(false, allocator.next_block_index());
  if (!next_block.ok()) return base::fail(next_block.take_error());
  const std::uint64_t size = allocator.next_free_offset();

  if (auto r = write_tree(sink, nbt_plan, nbt, kNodeBTreeLeafCapacity, PageType::NodeBTree,
                          [](const auto& e) { return std::uint64_t{e.nid}; }, write_nbt_leaf_page);
      !r.ok()) {
    return base::fail(r.take_error());
  }
  if (auto r = write_tree(sink, bbt_plan, bbt, kBlockBTreeLeafCapacity, PageType::BlockBTree,
                          [](const auto& e) { return block_btree_key(e.block.bid); }, write_bbt_leaf_page);
      !r.ok()) {
    return base::fail(r.take_error());
  }

  // The header goes last: until it is written the file does not pass for a store.
  PstHeader header;
  header.next_node_index = assembly.counters;
  header.next_page_bid = size;
  header.next_block_bid = *next_block;
  header.unique = options.unique;
  header.root.file_eof = size;
  header.root.amap_last = kFirstAmapOffset + kAmapRangeSize * ((size - kFirstAmapOffset - 1) / kAmapRangeSize);
  header.root.node_btree = {nbt_plan.root, nbt_plan.root};
  header.root.block_btree = {bbt_plan.root, bbt_plan.root};
  header.root.amap_valid = AmapStatus::Invalid;
  header.free_map.fill(0xFF);
  header.free_page_map.fill(0xFF);
  header.crypt_method = options.crypt_method;
  if (auto r = sink.seek(0); !r.ok()) return base::fail(r.take_error());
  if (auto r = write_pst_header(header, sink); !r.ok()) return base::fail(r.take_error());
  if (auto r = sink.flush(); !r.ok()) return base::fail(r.take_error());
  return size;
}

IoResult<Bytes> assemble_store_image(std::vector<PendingNode> nodes, const StoreImageOptions& options) {
  StoreAssembly assembly;
  Bytes file;
  MemorySink sink(file);
  auto size = finish_store(assembly, std::move(nodes), options, sink);
  if (!size.ok()) return base::fail(size.take_error());
  file.resize(*size);
  return file;
}

PstOutput::PstOutput(std::filesystem::path file, std::unique_ptr<ByteSink> output)
    : path(std::move(file)), sink(std::move(output)) {}

PstOutput::~PstOutput() {
  sink.reset();  // writes out what the buffer holds and closes the file
  if (completed) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

PstWriter::PstWriter() = default;
PstWriter::~PstWriter() = default;
PstWriter::PstWriter(PstWriter&&) noexcept = default;
PstWriter& PstWriter::operator=(PstWriter&&) noexcept = default;

IoStatus PstWriter::keep_message(StoredMessage message) {
  if (output_) {
    PendingNode node{HeapPages{std::move(message.pages)}, std::nullopt, message_parent_folder(message), message.nid};
    if (!message.subnodes.empty()) node.subnodes = std::move(message.subnodes);
    if (auto r = store_node(output_->assembly, std::move(node)); !r.ok()) return r;
    if (auto r = output_->assembly.allocator.write_pending(*output_->sink, CryptMethod::Permute); !r.ok()) return r;
    message.pages = {};
    message.subnodes = {};
    message.written = true;
  }
  messages.push_back(std::move(message));
  return base::Done{};
}

IoResult<Bytes> serialize_pst_store(PstWriter writer) {
  if (std::any_of(writer.messages.begin(), writer.messages.end(), [](const StoredMessage& m) { return m.written; })) {
    return base::fail(invalid_data("the writer's messages are already in its file"));
  }
  auto nodes = template_nodes(writer.store_display_name);
  if (!nodes.ok()) return base::fail(nodes.take_error());
  if (auto r = build_folder_and_message_nodes(writer, *nodes); !r.ok()) return base::fail(r.take_error());
  writer.messages.clear();
  return assemble_store_image(std::move(*nodes), StoreImageOptions{writer.unique, CryptMethod::Permute});
}

}  // namespace pst
