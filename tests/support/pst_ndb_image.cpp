#include "support/pst_ndb_image.hpp"

#include "pst/ndb/block.hpp"
#include "pst/writer/store.hpp"

namespace test_support {
namespace {

using pst::Bytes;

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

}  // namespace

pst::IoResult<std::vector<std::uint8_t>> build_ndb_image(std::vector<pst::PendingNode> nodes) {
  return pst::assemble_store_image(std::move(nodes), pst::StoreImageOptions{1, pst::CryptMethod::None});
}

std::vector<pst::PendingNode> synthetic_nodes(std::uint64_t min_bytes, bool uniform) {
  std::vector<pst::PendingNode> nodes;
  std::uint32_t index = 0x400;
  auto next_nid = [&](pst::NodeIdType type) { return (index++ << 5) | static_cast<std::uint32_t>(type); };

  std::uint64_t total = 0;  // payload bytes so far: a lower bound on the image size
  if (!uniform) {  // one body of 1,100 full leaves: two XBLOCKs under an XXBLOCK
    nodes.push_back({pattern(1100 * pst::kMaxBlockData, 1), std::nullopt, std::nullopt, next_nid(pst::NodeIdType::NormalMessage)});
    total += 1100 * pst::kMaxBlockData;
  }
  std::uint32_t seed = 2;
  while (total < min_bytes) {
    const std::uint32_t nid = next_nid(pst::NodeIdType::NormalMessage);
    switch (seed % 4) {
      case 0: {  // a subnode tree of 25 entries (two SLBLOCKs under a SIBLOCK), one with children
        std::vector<pst::SubnodeEntry> subnodes;
        for (std::uint32_t s = 0; s < 25; ++s) {
          pst::SubnodeEntry entry{(s + 1) << 5 | 0x1F, pattern(100 + 37 * s, seed + s), {}};
          if (s == 3) entry.children.emplace_back(0x3F1F, pattern(9000, seed));
          total += 100 + 37 * s;
          subnodes.push_back(std::move(entry));
        }
        nodes.push_back({pattern(300, seed), std::move(subnodes), 0x122u, nid});
        total += 9000 + 300;
        break;
      }
      case 1:  // no body
        nodes.push_back({std::monostate{}, std::nullopt, std::nullopt, nid});
        break;
      default: {  // one to eight blocks
        const std::size_t size = 1 + (seed * 7919u) % (8 * pst::kMaxBlockData);
        nodes.push_back({pattern(size, seed), std::nullopt, std::nullopt, nid});
        total += size;
        break;
      }
    }
    ++seed;
  }
  return nodes;
}

}  // namespace test_support
