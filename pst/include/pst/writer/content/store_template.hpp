#pragma once
// The empty Unicode message store every written file starts from: the built-in folders, the
// column schemas of every table, three tables with preset rows and the ready-made bodies of the
// store's internal nodes. Read-only data.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/property_context.hpp"
#include "pst/writer/table_context.hpp"

namespace pst {

inline constexpr std::uint32_t kTopFolderNid = 0x8022;
inline constexpr std::uint32_t kDeletedItemsNid = 0x8062;
inline constexpr std::uint32_t kExportedFolderNid = 0x80A2;
inline constexpr std::uint32_t kStorePropertiesNid = 0x21;
inline constexpr std::uint32_t kAttachmentTableNid = 0x671;
inline constexpr std::uint32_t kRecipientTableNid = 0x692;
inline constexpr std::uint32_t kTopHierarchyTableNid = 0x802D;
inline constexpr std::uint32_t kFolderHierarchyTemplate = 0x802D;
inline constexpr std::uint32_t kFolderContentsTemplate = 0x802E;
inline constexpr std::uint32_t kFolderAssociatedTemplate = 0x802F;

// One per NID type: the least value of the header's next-index counters.
const std::array<std::uint32_t, 32>& default_node_counters();

struct TemplateFolder {
  std::uint32_t nid = 0;
  std::optional<std::uint32_t> parent;
  std::vector<PropertyValue> properties;
};
const std::vector<TemplateFolder>& template_folders();

struct TemplateTable {
  std::uint32_t nid = 0;
  const TableSchema* schema = nullptr;
  std::optional<PresetRows> rows;
};
const std::vector<TemplateTable>& template_tables();
// The schema of the built-in table `nid` (one of the 27).
const TableSchema& template_schema(std::uint32_t nid);

struct TemplateBody {
  std::uint32_t nid = 0;
  Bytes body;
};
// The seven ready-made node bodies, in node order (0x21 first).
IoResult<std::vector<TemplateBody>> template_bodies();

// Nodes of the template without body, subnodes or parent.
inline constexpr std::array<std::uint32_t, 6> kEmptyTemplateNodes = {0x1E1, 0x261, 0xE41, 0xEC1, 0xF21, 0x2226};

}  // namespace pst
