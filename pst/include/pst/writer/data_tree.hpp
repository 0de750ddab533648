#pragma once
// Turning node bodies and subnodes into blocks: data blocks of at most 8,176 bytes, XBLOCK and
// XXBLOCK trees over them, SLBLOCK and SIBLOCK subnode trees, and the allocator that gives each
// block its id and its place in the file. Blocks are queued here until write_pending writes them out.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "pst/errors.hpp"
#include "pst/ndb/header.hpp"
#include "pst/ndb/page.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {

using Bytes = std::vector<std::uint8_t>;

struct PendingBlock {
  Bytes data;
  std::uint64_t bid = 0;
  std::uint64_t ib = 0;
  bool encode = false;  // data blocks are encoded when written; tree blocks are not
};

// One per PST build: block ids and file space only grow, nothing is freed or reused.
class BlockAllocator {
 public:
  IoResult<std::uint64_t> next_block_id(bool internal);
  // Reserves `size` bytes (one block or page, at most 8,192) at the next free offset, moved past any
  // run of map pages it would overlap.
  std::uint64_t allocate(std::uint64_t size);
  // Reserves one 512-byte page at the next free offset rounded up to 512, past any map run.
  std::uint64_t allocate_page();
  // Takes an id, places the block, records its BBT entry (reference count 2) and queues it.
  IoResult<std::uint64_t> add_block(Bytes data, bool internal);
  // Writes every queued block at its place (data blocks encoded by `crypt`) and empties the queue.
  IoStatus write_pending(ByteSink& sink, CryptMethod crypt);

  std::uint64_t next_block_index() const { return next_index_; }
  std::uint64_t next_free_offset() const { return next_offset_; }
  const std::vector<BlockBTreeEntry>& bbt_entries() const { return bbt_entries_; }
  const std::vector<PendingBlock>& pending_blocks() const { return pending_; }

 private:
  std::uint64_t next_index_ = 4;
  std::uint64_t next_offset_ = 0x4800;
  std::vector<BlockBTreeEntry> bbt_entries_;
  std::vector<PendingBlock> pending_;
};

struct HeapPages {
  std::vector<Bytes> pages;
};
struct RowMatrix {
  Bytes bytes;
  std::uint32_t row_width = 0;
};
using SubnodeBody = std::variant<Bytes, HeapPages, RowMatrix>;

struct SubnodeEntry {
  std::uint32_t nid = 0;
  SubnodeBody body;
  std::vector<std::pair<std::uint32_t, SubnodeBody>> children;  // one level deep
};

using NodeBody = std::variant<std::monostate, Bytes, HeapPages>;

// One node of the store before it is written; the order of the node list decides the block order.
struct PendingNode {
  NodeBody body;
  std::optional<std::vector<SubnodeEntry>> subnodes;  // never an empty list when present
  std::optional<std::uint32_t> parent;
  std::uint32_t nid = 0;
};

// A built property or table context: its heap pages, the values moved out of the heap into
// subnodes, the row matrix when it did not stay in the heap (tables only) and the row width.
struct BuiltContext {
  std::vector<Bytes> pages;
  std::vector<std::pair<std::uint32_t, Bytes>> value_subnodes;
  std::optional<std::pair<std::uint32_t, Bytes>> row_matrix;
  std::uint32_t row_width = 0;
};

struct DataLeaf {
  std::uint64_t bid = 0;
  std::uint64_t size = 0;
};

struct SubnodeLeafEntry {
  std::uint32_t nid = 0;
  std::uint64_t data = 0;
  std::optional<std::uint64_t> sub;
};

inline constexpr std::size_t kXBlockMaxEntries = 1021;
// An SLBLOCK is filled to its capacity ((8176 - 8) / 24 entries): some readers cannot follow an
// SIBLOCK, so one is made only when a node has more subnodes than one SLBLOCK holds.
inline constexpr std::size_t kSlBlockMaxEntries = 340;
inline constexpr std::size_t kSiBlockMaxEntries = 510;

IoResult<std::uint64_t> write_data_block(BlockAllocator& allocator, std::span<const std::uint8_t> data);
IoResult<std::uint64_t> store_bytes_as_data_tree(BlockAllocator& allocator, std::span<const std::uint8_t> bytes);
IoResult<std::uint64_t> store_pages_as_data_tree(BlockAllocator& allocator, const std::vector<Bytes>& pages);
IoResult<std::uint64_t> build_data_tree(BlockAllocator& allocator, std::span<const DataLeaf> leaves);
IoResult<std::uint64_t> write_xblock(BlockAllocator& allocator, std::uint8_t level, std::span<const std::uint64_t> bids,
                                     std::uint32_t total_size);
IoResult<std::uint64_t> write_slblock(BlockAllocator& allocator, std::span<const SubnodeLeafEntry> entries);
IoResult<std::uint64_t> build_subnode_tree(BlockAllocator& allocator, std::vector<SubnodeEntry> entries);
void add_context_subnode(std::vector<SubnodeEntry>& entries, std::uint32_t nid, const BuiltContext& context);
std::uint64_t subnode_body_size(const SubnodeBody& body);

}  // namespace pst
