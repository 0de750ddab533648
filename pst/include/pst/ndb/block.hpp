#pragma once
// Node and block identifiers, block sizes and signatures, and the block trailer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pst/errors.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {

enum class NodeIdType : std::uint8_t {
  HeapNode = 0x00,
  Internal = 0x01,
  NormalFolder = 0x02,
  SearchFolder = 0x03,
  NormalMessage = 0x04,
  Attachment = 0x05,
  SearchUpdateQueue = 0x06,
  SearchCriteria = 0x07,
  AssociatedMessage = 0x08,
  ContentsTableIndex = 0x0A,
  ReceiveFolderTable = 0x0B,
  OutgoingQueueTable = 0x0C,
  HierarchyTable = 0x0D,
  ContentsTable = 0x0E,
  AssociatedContentsTable = 0x0F,
  SearchContentsTable = 0x10,
  AttachmentTable = 0x11,
  RecipientTable = 0x12,
  SearchTableIndex = 0x13,
  ListsTablesProperties = 0x1F,
};

// A 32-bit node id: the low 5 bits are its type, the upper 27 its index.
class NodeId {
 public:
  static IoResult<NodeId> make(NodeIdType type, std::uint32_t index);
  explicit constexpr NodeId(std::uint32_t value) : value_(value) {}

  constexpr std::uint32_t value() const { return value_; }
  constexpr std::uint32_t index() const { return value_ >> 5; }
  // The type, or none when the type bits name no known type.
  std::optional<NodeIdType> type() const;
  std::string debug_string() const;
  bool operator==(const NodeId&) const = default;

 private:
  std::uint32_t value_;
};

// The node id of `type` made from `counter`, after which the counter rises by one; a counter
// beyond the 27-bit index fails with InvalidNodeIndex and stays as it was.
IoResult<std::uint32_t> take_node_id(std::uint32_t& counter, NodeIdType type);

// Block ids: bit 1 marks an internal (tree) block, bit 0 is reserved and cleared in B-tree keys.
IoResult<std::uint64_t> make_block_id(bool internal, std::uint64_t index);
inline constexpr std::uint64_t block_btree_key(std::uint64_t bid) { return bid & ~std::uint64_t{1}; }
inline constexpr bool is_internal_block(std::uint64_t bid) { return (bid & 2u) != 0; }

inline constexpr std::uint16_t kMaxBlockSize = 8192;
inline constexpr std::uint16_t kMaxBlockData = 8176;
inline constexpr std::size_t kBlockTrailerSize = 16;

// Space a block of `data_size` bytes occupies: data plus trailer rounded up to 64, in 16-bit
// arithmetic. A size outside 1..8192 after adding the trailer is a programming error and stops
// the program.
std::uint16_t block_size(std::uint16_t data_size);

std::uint16_t compute_block_signature(std::uint64_t ib, std::uint64_t bid);

// Writes a block at `ib`: the stored data, zeros, then the BLOCKTRAILER (cb, wSig, CRC of the
// stored data, bid) at the end of its allocation.
IoStatus write_block(ByteSink& sink, std::uint64_t ib, std::uint64_t bid, std::span<const std::uint8_t> data);

}  // namespace pst
