#pragma once
// The PST file being built: its folders and messages, the counters their ids come from, and the
// nodes they become when the file is assembled. A writer made by create_pst_writer is bound to its
// new file from the start: each message's blocks are written there as it is added and released, so
// only the rows and node entries the end of the file needs stay in memory. A default-made writer
// keeps everything in memory until serialize_pst_store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/content/messages.hpp"
#include "pst/writer/content/store_template.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

struct FolderEntry {
  std::string display_name;
  std::uint32_t nid = 0;
  std::uint32_t parent = 0;
};

// The file a bound writer writes into, and what it has placed there so far.
struct PstOutput;

class PstWriter {
 public:
  PstWriter();
  ~PstWriter();
  PstWriter(PstWriter&&) noexcept;
  PstWriter& operator=(PstWriter&&) noexcept;

  std::optional<std::string> store_display_name;
  std::vector<StoredMessage> messages;
  std::vector<FolderEntry> folders;
  std::uint32_t unique = 0;  // dwUnique; 0 stands for 0x10000
  std::uint32_t message_counter = 0x40;
  std::uint32_t attachment_counter = 0x40;
  std::uint32_t folder_counter = 0x410;

  bool has_folder(std::uint32_t nid) const { return folder_index_.count(nid) != 0; }
  // Messages stored so far under `folder` exactly as given.
  std::uint32_t message_count(FolderId folder) const;
  // The first row version of `rows` new rows; dwUnique advances past them.
  std::uint32_t take_row_versions(std::uint32_t rows);
  // Keeps a built message: a bound writer writes its node to the file first and keeps the row only.
  IoStatus keep_message(StoredMessage message);

 private:
  friend IoResult<FolderId> add_folder(PstWriter&, const std::string&, std::optional<FolderId>);
  friend IoResult<std::uint32_t> add_message(PstWriter&, FolderId, const PstMessage&);
  friend IoResult<PstWriter> create_pst_writer(const std::filesystem::path& path);
  friend IoStatus write_pst_file(PstWriter writer);
  std::unique_ptr<PstOutput> output_;
  std::set<std::uint32_t> folder_index_;
  std::set<std::pair<std::uint32_t, std::string>> sibling_names_;
  std::unordered_map<FolderId, std::uint32_t> message_counts_;
};

// The folder whose contents table lists a message: messages added to the top folder are filed in
// the "Exported" folder.
std::uint32_t message_parent_folder(const StoredMessage& message);

IoResult<FolderId> add_folder(PstWriter& writer, const std::string& display_name, std::optional<FolderId> parent);

struct HierarchyRow {
  std::string display_name;
  std::uint32_t nid = 0;
  std::uint32_t content_count = 0;
  std::uint8_t has_subfolders = 0;
  std::optional<std::string> container_class;
};

IoResult<BuiltContext> build_hierarchy_rows(const std::vector<HierarchyRow>& rows, std::uint32_t version_base);

// Adds the message and folder nodes to the store's node list: a node whose NID is already listed
// replaces that node's body and subnodes in place. The stored messages' bodies move into their
// nodes, so the writer is spent afterwards.
IoStatus build_folder_and_message_nodes(PstWriter& writer, std::vector<PendingNode>& nodes);

}  // namespace pst
