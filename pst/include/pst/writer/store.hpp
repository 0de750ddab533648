#pragma once
// Store assembly: a new Unicode PST file from the empty-store template and the folders and messages
// of a writer, written through a sink (a new file, or one buffer). Blocks are written as their nodes
// are stored; the B-trees and, last of all, the header follow at the end. The allocation maps and
// the density list are left as zero bytes for the write transaction to fill.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "pst/errors.hpp"
#include "pst/ndb/header.hpp"
#include "pst/writer/content/pst_writer.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

struct StoreImageOptions {
  std::uint32_t unique = 0;                    // dwUnique
  CryptMethod crypt_method = CryptMethod::Permute;  // Permute encodes every data block
};

// The blocks and nodes of a store being built: blocks are placed and queued as their node is
// stored; each node's B-tree entry stays until the end.
struct StoreAssembly {
  BlockAllocator allocator;
  std::vector<NodeBTreeEntry> nodes;
  std::array<std::uint32_t, 32> counters = default_node_counters();
};

// Places a node's body and subnode blocks and records its node B-tree entry.
IoStatus store_node(StoreAssembly& assembly, PendingNode node);

// Stores the nodes in list order, then writes every queued block, both B-trees and, last, the
// header through the sink. Returns the file's size.
IoResult<std::uint64_t> finish_store(StoreAssembly& assembly, std::vector<PendingNode> nodes,
                                     const StoreImageOptions& options, ByteSink& sink);

// A bound writer's new file: the sink its blocks go through and what has been placed there. The
// file is removed when this goes away unless the store was completed.
struct PstOutput {
  PstOutput(std::filesystem::path file, std::unique_ptr<ByteSink> output);
  ~PstOutput();
  PstOutput(const PstOutput&) = delete;
  PstOutput& operator=(const PstOutput&) = delete;

  std::filesystem::path path;
  std::unique_ptr<ByteSink> sink;
  StoreAssembly assembly;
  bool completed = false;
};

// Lays out the nodes in list order (each body tree, then its subnode tree), then the node and
// block B-trees, and writes the blocks, the pages and the header into one buffer.
IoResult<Bytes> assemble_store_image(std::vector<PendingNode> nodes, const StoreImageOptions& options);

// The built-in nodes of the empty store, with the store's display name patched in when given.
IoResult<std::vector<PendingNode>> template_nodes(const std::optional<std::string>& display_name);

IoResult<Bytes> serialize_pst_store(PstWriter writer);

}  // namespace pst
