#pragma once
// Synthetic PST files built from the node-database layer alone: nodes with data trees and subnode
// trees laid out as the store assembly lays them out (blocks in node order, then the node and block
// B-trees), data blocks stored unencoded, and a header that asks for the allocation maps to be
// rebuilt. Used by the PST tests and benchmarks to make files of any size without messages.

#include <cstdint>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/data_tree.hpp"

namespace test_support {

pst::IoResult<std::vector<std::uint8_t>> build_ndb_image(std::vector<pst::PendingNode> nodes);

// A deterministic mix of nodes whose image is at least `min_bytes` long: small and multi-block
// bodies, subnode trees over 20 entries (SIBLOCKs) with children, nodes without a body, and unless
// `uniform` is asked for, first one body of more than 1,021 leaves (an XXBLOCK tree). A uniform mix
// has the same blocks per byte at every size.
std::vector<pst::PendingNode> synthetic_nodes(std::uint64_t min_bytes, bool uniform = false);

}  // namespace test_support
