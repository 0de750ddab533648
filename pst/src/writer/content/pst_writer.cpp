#include "pst/writer/content/pst_writer.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "pst/ndb/block.hpp"

#include "pst/writer/content/store_template.hpp"
#include "pst/writer/property_context.hpp"
#include "pst/writer/table_context.hpp"

namespace pst {
namespace {

constexpr std::uint32_t kContentsRowMatrixNid = 0xE21F;
constexpr std::uint32_t kHierarchyRowMatrixNid = 0xE25F;
constexpr std::uint32_t kContentsFirstSubnodeCounter = 0x711;

IoError invalid_input(std::string text) { return IoError{IoErrorKind::InvalidData, std::move(text)}; }

// The name in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Adds `node` to the list, replacing the body and subnodes of a node of the same NID in place.
class NodeList {
 public:
  explicit NodeList(std::vector<PendingNode>& nodes) : nodes_(nodes) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) index_[nodes_[i].nid] = i;
  }
  void add(PendingNode node) {
    if (const auto found = index_.find(node.nid); found != index_.end()) {
      auto& existing = nodes_[found->second];
      existing.body = std::move(node.body);
      existing.subnodes = std::move(node.subnodes);
      return;
    }
    index_[node.nid] = nodes_.size();
    nodes_.push_back(std::move(node));
  }

 private:
  std::vector<PendingNode>& nodes_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

// A table node: its heap pages as body, its row matrix and moved cells as subnodes.
PendingNode table_node(std::uint32_t nid, BuiltContext table) {
  PendingNode node{HeapPages{std::move(table.pages)}, std::nullopt, std::nullopt, nid};
  std::vector<SubnodeEntry> subnodes;
  if (table.row_matrix) {
    subnodes.push_back({table.row_matrix->first, RowMatrix{std::move(table.row_matrix->second), table.row_width}, {}});
  }
  for (auto& [child, bytes] : table.value_subnodes) subnodes.push_back({child, std::move(bytes), {}});
  if (!subnodes.empty()) node.subnodes = std::move(subnodes);
  return node;
}

IoResult<PendingNode> empty_table_node(std::uint32_t nid, std::uint32_t template_nid) {
  auto page = build_template_table_context(template_schema(template_nid), std::nullopt);
  if (!page.ok()) return base::fail(page.take_error());
  return PendingNode{std::move(*page), std::nullopt, std::nullopt, nid};
}

}  // namespace

std::uint32_t PstWriter::message_count(FolderId folder) const {
  const auto found = message_counts_.find(folder);
  return found == message_counts_.end() ? 0 : found->second;
}

std::uint32_t PstWriter::take_row_versions(std::uint32_t rows) {
  const std::uint32_t base = unique == 0 ? 0x10000 : unique;
  unique = base + rows;
  return base;
}

std::uint32_t message_parent_folder(const StoredMessage& message) {
  return message.folder == kTopFolderNid ? kExportedFolderNid : message.folder;
}

IoResult<FolderId> add_folder(PstWriter& writer, const std::string& display_name, std::optional<FolderId> parent) {
  if (display_name.empty()) return base::fail(invalid_input("folder display_name must not be empty"));
  const std::uint32_t parent_nid = parent.value_or(kTopFolderNid);
  if (parent_nid != kTopFolderNid && !writer.has_folder(parent_nid)) {
    return base::fail(invalid_input("parent FolderId was not returned by add_folder on this writer"));
  }
  if (writer.sibling_names_.count({parent_nid, display_name}) != 0) {
    return base::fail(
        invalid_input(fmt::format("a sibling folder named {} already exists under this parent", quoted_name(display_name))));
  }
  std::uint32_t nid = kDeletedItemsNid;
  if (!(display_name == "Deleted Items" && parent_nid == kTopFolderNid)) {
    auto taken = take_node_id(writer.folder_counter, NodeIdType::NormalFolder);
    if (!taken.ok()) return base::fail(taken.take_error());
    nid = *taken;
  }
  writer.folders.push_back({display_name, nid, parent_nid});
  writer.folder_index_.insert(nid);
  writer.sibling_names_.insert({parent_nid, display_name});
  return nid;
}

IoResult<BuiltContext> build_hierarchy_rows(const std::vector<HierarchyRow>& rows, std::uint32_t version_base) {
  const TableSchema& schema = template_schema(kFolderHierarchyTemplate);
  if (rows.empty()) return write_table_context({schema, std::nullopt});
  TableRows table;
  table.row_matrix_nid = kHierarchyRowMatrixNid;
  RowWriter row(schema);
  for (std::uint32_t n = 0; n < rows.size(); ++n) {
    const auto& r = rows[n];
    row.put(0x67F2, r.nid)
        .put(0x67F3, version_base + n)
        .put(0x3602, r.content_count)
        .put(0x3603, 0)
        .put(0x360A, r.has_subfolders)
        .put_cell(0x3001, encode_utf16le(r.display_name));
    if (r.container_class) row.put_cell(0x3613, encode_utf16le(*r.container_class));
    row.finish(table);
    append_row_index_record(table.row_index, r.nid, n);
  }
  return write_table_context({schema, std::move(table)});
}

IoStatus build_folder_and_message_nodes(PstWriter& writer, std::vector<PendingNode>& nodes) {
  if (writer.messages.empty() && writer.folders.empty()) return base::Done{};

  std::vector<FolderEntry> folders;
  if (writer.message_count(kTopFolderNid) > 0) folders.push_back({"Exported", kExportedFolderNid, kTopFolderNid});
  folders.insert(folders.end(), writer.folders.begin(), writer.folders.end());

  std::unordered_map<std::uint32_t, std::vector<const StoredMessage*>> contents;
  for (const auto& m : writer.messages) contents[message_parent_folder(m)].push_back(&m);
  std::unordered_map<std::uint32_t, std::vector<const FolderEntry*>> children;
  for (const auto& f : folders) children[f.parent].push_back(&f);
  const auto hierarchy_row = [&](const FolderEntry& f) {
    const auto c = contents.find(f.nid);
    return HierarchyRow{f.display_name, f.nid, c == contents.end() ? 0u : static_cast<std::uint32_t>(c->second.size()),
                        static_cast<std::uint8_t>(children.count(f.nid) != 0 ? 1 : 0), std::string("IPF.Note")};
  };
  const auto sorted_rows = [&](std::vector<HierarchyRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
    return rows;
  };

  NodeList list(nodes);
  // The writer is consumed by this build: the message bodies move into their nodes.
  for (auto& m : writer.messages) {
    if (m.written) continue;
    PendingNode node{HeapPages{std::move(m.pages)}, std::nullopt, message_parent_folder(m), m.nid};
    if (!m.subnodes.empty()) node.subnodes = std::move(m.subnodes);
    list.add(std::move(node));
  }

  const TableSchema& contents_schema = template_schema(kFolderContentsTemplate);
  for (const auto& f : folders) {
    const std::uint32_t base_nid = f.nid & 0xFFFFFFE0u;
    const auto messages = contents.find(f.nid);
    if (messages == contents.end()) {
      auto node = empty_table_node(base_nid + 0x0E, kFolderContentsTemplate);
      if (!node.ok()) return base::fail(node.take_error());
      list.add(std::move(*node));
    } else {
      TableRows rows;
      rows.promote = true;
      rows.first_subnode_counter = kContentsFirstSubnodeCounter;
      rows.row_matrix_nid = kContentsRowMatrixNid;
      const std::uint32_t base = writer.take_row_versions(static_cast<std::uint32_t>(messages->second.size()));
      RowWriter row(contents_schema);
      std::uint32_t i = 0;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
      for (const StoredMessage* m : messages->second) {
        write_contents_row(*m, base + i, row);
        row.finish(rows);
        index.emplace_back(m->nid, i++);
      }
      std::sort(index.begin(), index.end());
      for (const auto& [id, position] : index) append_row_index_record(rows.row_index, id, position);
      auto table = write_table_context({contents_schema, std::move(rows)});
      if (!table.ok()) return base::fail(table.take_error());
      list.add(table_node(base_nid + 0x0E, std::move(*table)));
    }

    const auto subfolders = children.find(f.nid);
    if (subfolders == children.end()) {
      auto node = empty_table_node(base_nid + 0x0D, kFolderHierarchyTemplate);
      if (!node.ok()) return base::fail(node.take_error());
      list.add(std::move(*node));
    } else {
      std::vector<HierarchyRow> rows;
      for (const FolderEntry* child : subfolders->second) rows.push_back(hierarchy_row(*child));
      rows = sorted_rows(std::move(rows));
      const std::uint32_t base = writer.take_row_versions(static_cast<std::uint32_t>(rows.size()));
      auto table = build_hierarchy_rows(rows, base);
      if (!table.ok()) return base::fail(table.take_error());
      list.add(table_node(base_nid + 0x0D, std::move(*table)));
    }

    auto associated = empty_table_node(base_nid + 0x0F, kFolderAssociatedTemplate);
    if (!associated.ok()) return base::fail(associated.take_error());
    list.add(std::move(*associated));

    const auto row = hierarchy_row(f);
    auto properties = build_folder_property_context(f.display_name, row.content_count, row.has_subfolders);
    if (!properties.ok()) return base::fail(properties.take_error());
    list.add(PendingNode{std::move(*properties), std::nullopt, f.parent, f.nid});
  }

  std::vector<HierarchyRow> top_rows;
  const bool replaces_deleted_items =
      std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.nid == kDeletedItemsNid; });
  if (!replaces_deleted_items) top_rows.push_back({"Deleted Items", kDeletedItemsNid, 0, 0, std::nullopt});
  if (const auto top = children.find(kTopFolderNid); top != children.end()) {
    for (const FolderEntry* child : top->second) top_rows.push_back(hierarchy_row(*child));
  }
  top_rows = sorted_rows(std::move(top_rows));
  const std::uint32_t base = writer.take_row_versions(static_cast<std::uint32_t>(top_rows.size()));
  auto top_table = build_hierarchy_rows(top_rows, base);
  if (!top_table.ok()) return base::fail(top_table.take_error());
  list.add(table_node(kTopHierarchyTableNid, std::move(*top_table)));
  return base::Done{};
}

}  // namespace pst
