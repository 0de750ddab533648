#include "pst/writer/data_tree.hpp"

#include <algorithm>

#include "pst/ndb/block.hpp"
#include "pst/ndb/encoding.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {
namespace {

constexpr std::uint64_t kMaxLeaves = kXBlockMaxEntries * kXBlockMaxEntries;
constexpr std::uint8_t kXBlockType = 1;
constexpr std::uint8_t kSubnodeBlockType = 2;

IoError allocation_overflow() { return invalid_data("HN allocation offset overflow"); }
IoError zero_leaves() { return invalid_data("data tree with zero leaves"); }

// Cuts `bytes` into leaves of `leaf_size` bytes (the last shorter); with more than one leaf every
// leaf but the last is padded with zeros to a full block.
IoResult<std::uint64_t> store_chunks(BlockAllocator& allocator, std::span<const std::uint8_t> bytes, std::size_t leaf_size) {
  std::vector<DataLeaf> leaves;
  const bool padded = bytes.size() > leaf_size;
  Bytes leaf;
  for (std::size_t at = 0; at < bytes.size(); at += leaf_size) {
    const auto chunk = bytes.subspan(at, std::min(leaf_size, bytes.size() - at));
    leaf.assign(chunk.begin(), chunk.end());
    if (padded && at + leaf_size < bytes.size() && leaf.size() < kMaxBlockData) leaf.resize(kMaxBlockData, 0);
    auto bid = write_data_block(allocator, leaf);
    if (!bid.ok()) return bid;
    leaves.push_back({*bid, leaf.size()});
  }
  return build_data_tree(allocator, leaves);
}

IoResult<std::uint64_t> store_row_matrix(BlockAllocator& allocator, const RowMatrix& matrix) {
  if (matrix.row_width == 0 || matrix.bytes.size() % matrix.row_width != 0) {
    return base::fail(invalid_data("row matrix length is not a whole multiple of the row width"));
  }
  if (matrix.bytes.empty()) return base::fail(zero_leaves());
  const std::size_t rows_per_leaf = std::max<std::size_t>(1, kMaxBlockData / matrix.row_width);
  return store_chunks(allocator, matrix.bytes, rows_per_leaf * matrix.row_width);
}

IoResult<std::uint64_t> store_body(BlockAllocator& allocator, const SubnodeBody& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) return store_bytes_as_data_tree(allocator, *bytes);
  if (const auto* heap = std::get_if<HeapPages>(&body)) return store_pages_as_data_tree(allocator, heap->pages);
  return store_row_matrix(allocator, std::get<RowMatrix>(body));
}

// The 8-byte head of an internal block: btype, cLevel, cEnt and a 32-bit field.
IoResult<Bytes> internal_block_head(std::uint8_t type, std::uint8_t level, std::size_t count, std::uint32_t field,
                                    std::size_t entry_size) {
  if (count > 0xFFFF || 8 + count * entry_size > 0xFFFF) return base::fail(allocation_overflow());
  Bytes body(8 + count * entry_size, 0);
  body[0] = type;
  body[1] = level;
  store_u16(body, 2, static_cast<std::uint16_t>(count));
  store_u32(body, 4, field);
  return body;
}

IoResult<std::uint64_t> write_siblock(BlockAllocator& allocator, std::span<const std::pair<std::uint32_t, std::uint64_t>> entries) {
  auto body = internal_block_head(kSubnodeBlockType, 1, entries.size(), 0, 16);
  if (!body.ok()) return base::fail(body.take_error());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    store_u64(*body, 8 + 16 * i, entries[i].first);
    store_u64(*body, 16 + 16 * i, entries[i].second);
  }
  return allocator.add_block(std::move(*body), true);
}

}  // namespace

IoResult<std::uint64_t> BlockAllocator::next_block_id(bool internal) {
  auto bid = make_block_id(internal, next_index_);
  if (bid.ok()) ++next_index_;
  return bid;
}

std::uint64_t BlockAllocator::allocate(std::uint64_t size) {
  std::uint64_t start = next_offset_;
  for (;;) {
    if (start < kFirstAmapOffset) {
      if (start + size <= kFirstAmapOffset) break;
      start = kFirstAmapOffset;
      continue;
    }
    const std::uint64_t range = (start - kFirstAmapOffset) / kAmapRangeSize;
    const std::uint64_t run_end = range_start(range) + kPageSize * map_run_pages(range);
    if (start < run_end) {
      start = run_end;
      continue;
    }
    const std::uint64_t next_run = range_start(range + 1);
    if (start + size > next_run) {
      start = next_run;
      continue;
    }
    break;
  }
  next_offset_ = start + size;
  return start;
}

std::uint64_t BlockAllocator::allocate_page() {
  next_offset_ = (next_offset_ + kPageSize - 1) / kPageSize * kPageSize;
  return allocate(kPageSize);
}

IoResult<std::uint64_t> BlockAllocator::add_block(Bytes data, bool internal) {
  if (data.size() > 0xFFFF) return base::fail(allocation_overflow());
  auto bid = next_block_id(internal);
  if (!bid.ok()) return bid;
  const auto size = static_cast<std::uint16_t>(data.size());
  const std::uint64_t ib = allocate(block_size(size));
  bbt_entries_.push_back(BlockBTreeEntry{BlockRef{*bid, ib}, size, 2});
  pending_.push_back(PendingBlock{std::move(data), *bid, ib, !internal});
  return *bid;
}

IoStatus BlockAllocator::write_pending(ByteSink& sink, CryptMethod crypt) {
  Bytes encoded;
  for (const PendingBlock& block : pending_) {
    if (block.encode && crypt == CryptMethod::Permute) {
      encoded = block.data;
      encode_permute(encoded);
      if (auto r = write_block(sink, block.ib, block.bid, encoded); !r.ok()) return r;
    } else if (auto r = write_block(sink, block.ib, block.bid, block.data); !r.ok()) {
      return r;
    }
  }
  // The queue's memory goes too: a large message must not stay held after it was written.
  std::vector<PendingBlock>().swap(pending_);
  return base::Done{};
}

IoResult<std::uint64_t> write_data_block(BlockAllocator& allocator, std::span<const std::uint8_t> data) {
  if (data.size() > 0xFFFF) return base::fail(allocation_overflow());
  if (data.empty() || data.size() > kMaxBlockData) return base::fail(invalid_data("data-tree leaf not a single-block size"));
  return allocator.add_block(Bytes(data.begin(), data.end()), false);
}

IoResult<std::uint64_t> store_bytes_as_data_tree(BlockAllocator& allocator, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return base::fail(invalid_data("data tree for empty payload"));
  return store_chunks(allocator, bytes, kMaxBlockData);
}

IoResult<std::uint64_t> store_pages_as_data_tree(BlockAllocator& allocator, const std::vector<Bytes>& pages) {
  if (pages.empty()) return base::fail(invalid_data("HN with zero pages"));
  std::vector<DataLeaf> leaves;
  Bytes leaf;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    leaf = pages[i];
    if (i + 1 < pages.size() && leaf.size() < kMaxBlockData) leaf.resize(kMaxBlockData, 0);
    auto bid = write_data_block(allocator, leaf);
    if (!bid.ok()) return bid;
    leaves.push_back({*bid, leaf.size()});
  }
  return build_data_tree(allocator, leaves);
}

IoResult<std::uint64_t> build_data_tree(BlockAllocator& allocator, std::span<const DataLeaf> leaves) {
  if (leaves.empty()) return base::fail(zero_leaves());
  std::uint64_t total = 0;
  for (const auto& leaf : leaves) total += leaf.size;
  if (total > 0xFFFFFFFFu) {
    return base::fail(invalid_data(
        "data-tree total size exceeds the 4 GB lcbTotal ceiling ([MS-PST] u32); cannot write without truncation"));
  }
  if (leaves.size() == 1) return leaves.front().bid;
  std::vector<std::uint64_t> bids;
  bids.reserve(std::min(leaves.size(), kXBlockMaxEntries));
  if (leaves.size() <= kXBlockMaxEntries) {
    for (const auto& leaf : leaves) bids.push_back(leaf.bid);
    return write_xblock(allocator, 1, bids, static_cast<std::uint32_t>(total));
  }
  if (leaves.size() > kMaxLeaves) {
    return base::fail(invalid_data(
        "payload exceeds level-2 XXBLOCK capacity (~8 GB); level-3 data trees not supported - refusing to truncate"));
  }
  std::vector<std::uint64_t> xblocks;
  for (std::size_t at = 0; at < leaves.size(); at += kXBlockMaxEntries) {
    const auto group = leaves.subspan(at, std::min(kXBlockMaxEntries, leaves.size() - at));
    bids.clear();
    std::uint64_t group_total = 0;
    for (const auto& leaf : group) {
      bids.push_back(leaf.bid);
      group_total += leaf.size;
    }
    auto xblock = write_xblock(allocator, 1, bids, static_cast<std::uint32_t>(group_total));
    if (!xblock.ok()) return xblock;
    xblocks.push_back(*xblock);
  }
  return write_xblock(allocator, 2, xblocks, static_cast<std::uint32_t>(total));
}

IoResult<std::uint64_t> write_xblock(BlockAllocator& allocator, std::uint8_t level, std::span<const std::uint64_t> bids,
                                     std::uint32_t total_size) {
  auto body = internal_block_head(kXBlockType, level, bids.size(), total_size, 8);
  if (!body.ok()) return base::fail(body.take_error());
  for (std::size_t i = 0; i < bids.size(); ++i) store_u64(*body, 8 + 8 * i, bids[i]);
  return allocator.add_block(std::move(*body), true);
}

IoResult<std::uint64_t> write_slblock(BlockAllocator& allocator, std::span<const SubnodeLeafEntry> entries) {
  auto body = internal_block_head(kSubnodeBlockType, 0, entries.size(), 0, 24);
  if (!body.ok()) return base::fail(body.take_error());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    store_u64(*body, 8 + 24 * i, entries[i].nid);
    store_u64(*body, 16 + 24 * i, entries[i].data);
    store_u64(*body, 24 + 24 * i, entries[i].sub.value_or(0));
  }
  return allocator.add_block(std::move(*body), true);
}

IoResult<std::uint64_t> build_subnode_tree(BlockAllocator& allocator, std::vector<SubnodeEntry> entries) {
  if (entries.empty()) return base::fail(invalid_data("subnode tree with zero entries"));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  std::vector<SubnodeLeafEntry> leaf_entries;
  leaf_entries.reserve(entries.size());
  for (auto& entry : entries) {
    auto data = store_body(allocator, entry.body);
    if (!data.ok()) return data;
    SubnodeLeafEntry leaf{entry.nid, *data, std::nullopt};
    if (!entry.children.empty()) {
      std::vector<SubnodeEntry> children;
      children.reserve(entry.children.size());
      for (auto& [nid, body] : entry.children) children.push_back(SubnodeEntry{nid, std::move(body), {}});
      auto sub = build_subnode_tree(allocator, std::move(children));
      if (!sub.ok()) return sub;
      leaf.sub = *sub;
    }
    leaf_entries.push_back(leaf);
  }
  if (leaf_entries.size() <= kSlBlockMaxEntries) return write_slblock(allocator, leaf_entries);
  if (leaf_entries.size() > kSlBlockMaxEntries * kSiBlockMaxEntries) {
    return base::fail(invalid_data(
        "subnode tree exceeds level-1 SIBLOCK capacity; level-2 SIBLOCK not supported - refusing to truncate"));
  }
  const std::span<const SubnodeLeafEntry> all(leaf_entries);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> slblocks;
  for (std::size_t at = 0; at < all.size(); at += kSlBlockMaxEntries) {
    const auto group = all.subspan(at, std::min(kSlBlockMaxEntries, all.size() - at));
    auto bid = write_slblock(allocator, group);
    if (!bid.ok()) return bid;
    slblocks.emplace_back(group.front().nid, *bid);
  }
  return write_siblock(allocator, slblocks);
}

void add_context_subnode(std::vector<SubnodeEntry>& entries, std::uint32_t nid, const BuiltContext& context) {
  SubnodeEntry entry{nid, HeapPages{context.pages}, {}};
  if (context.row_matrix) {
    entry.children.emplace_back(context.row_matrix->first, RowMatrix{context.row_matrix->second, context.row_width});
  }
  for (const auto& [value_nid, bytes] : context.value_subnodes) entry.children.emplace_back(value_nid, bytes);
  entries.push_back(std::move(entry));
}

std::uint64_t subnode_body_size(const SubnodeBody& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) return bytes->size();
  if (const auto* heap = std::get_if<HeapPages>(&body)) {
    if (heap->pages.empty()) return 0;
    return (heap->pages.size() - 1) * kMaxBlockData + heap->pages.back().size();
  }
  const auto& matrix = std::get<RowMatrix>(body);
  if (matrix.row_width == 0) return matrix.bytes.size();
  const std::uint64_t chunk = std::max<std::uint64_t>(1, kMaxBlockData / matrix.row_width) * matrix.row_width;
  if (matrix.bytes.size() <= chunk) return matrix.bytes.size();
  const std::uint64_t chunks = (matrix.bytes.size() + chunk - 1) / chunk;
  return (chunks - 1) * kMaxBlockData + (matrix.bytes.size() - (chunks - 1) * chunk);
}

}  // namespace pst
