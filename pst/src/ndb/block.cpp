#include "pst/ndb/block.hpp"

#include <array>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pst/crc.hpp"
#include "pst/ndb/read_write.hpp"

namespace pst {
namespace {

[[noreturn]] void assertion_failed(const char* condition) {
  std::fprintf(stderr, "assertion failed: %s\n", condition);
  std::abort();
}

}  // namespace

IoResult<NodeId> NodeId::make(NodeIdType type, std::uint32_t index) {
  if (index >= (1u << 27)) return base::fail(to_io_error(NdbError{NdbErrorCode::InvalidNodeIndex, index, 0}));
  return NodeId((index << 5) | static_cast<std::uint32_t>(type));
}

IoResult<std::uint32_t> take_node_id(std::uint32_t& counter, NodeIdType type) {
  auto id = NodeId::make(type, counter);
  if (!id.ok()) return base::fail(id.take_error());
  ++counter;
  return id->value();
}

std::optional<NodeIdType> NodeId::type() const {
  const std::uint32_t bits = value_ & 0x1Fu;
  if (bits <= 0x08 || (bits >= 0x0A && bits <= 0x13) || bits == 0x1F) return static_cast<NodeIdType>(bits);
  return std::nullopt;
}

std::string NodeId::debug_string() const {
  if (!type()) return fmt::format("NodeId {{ invalid: 0x{:08X} }}", value_);
  return fmt::format("NodeId {{ type: 0x{:02X}, index: 0x{:X} }}", value_ & 0x1Fu, index());
}

IoResult<std::uint64_t> make_block_id(bool internal, std::uint64_t index) {
  if (index >= (std::uint64_t{1} << 62)) {
    return base::fail(to_io_error(NdbError{NdbErrorCode::InvalidUnicodeBlockIndex, index, 0}));
  }
  return (index << 2) | (internal ? 2u : 0u);
}

std::uint16_t block_size(std::uint16_t data_size) {
  const auto size = static_cast<std::uint16_t>(data_size + kBlockTrailerSize);
  if (size == 0) assertion_failed("size > 0");
  if (size > kMaxBlockSize) assertion_failed("size <= MAX_BLOCK_SIZE");
  return static_cast<std::uint16_t>((size + 63u) & ~63u);
}

std::uint16_t compute_block_signature(std::uint64_t ib, std::uint64_t bid) {
  const std::uint64_t v = ib ^ bid;
  return static_cast<std::uint16_t>((v ^ (v >> 16)) & 0xFFFFu);
}

IoStatus write_block(ByteSink& sink, std::uint64_t ib, std::uint64_t bid, std::span<const std::uint8_t> data) {
  const auto cb = static_cast<std::uint16_t>(data.size());
  std::array<std::uint8_t, kMaxBlockSize> buffer;
  const auto block = std::span<std::uint8_t>(buffer).first(block_size(cb));
  std::copy(data.begin(), data.end(), block.begin());
  std::fill(block.begin() + cb, block.end() - kBlockTrailerSize, std::uint8_t{0});
  const auto trailer = block.last(kBlockTrailerSize);
  store_u16(trailer, 0, cb);
  store_u16(trailer, 2, compute_block_signature(ib, bid));
  store_u32(trailer, 4, compute_pst_crc(0, data));
  store_u64(trailer, 8, bid);
  if (auto r = sink.seek(ib); !r.ok()) return r;
  return sink.write(block);
}

}  // namespace pst
