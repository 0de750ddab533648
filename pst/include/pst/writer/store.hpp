#pragma once
// Store assembly: the complete bytes of a new Unicode PST file, built in one buffer from the
// empty-store template and the folders and messages of a writer. The allocation maps and the
// density list are left as zero bytes for the write transaction to fill.

#include <cstdint>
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

// Lays out the nodes in list order (each body tree, then its subnode tree), then the node and
// block B-trees, and writes the blocks, the pages and the header into one buffer.
IoResult<Bytes> assemble_store_image(std::vector<PendingNode> nodes, const StoreImageOptions& options);

// The built-in nodes of the empty store, with the store's display name patched in when given.
IoResult<std::vector<PendingNode>> template_nodes(const std::optional<std::string>& display_name);

IoResult<Bytes> serialize_pst_store(PstWriter writer);

}  // namespace pst
