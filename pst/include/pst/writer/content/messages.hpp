#pragma once
// Messages: what a caller hands to the writer, what the writer keeps of it once built, and the
// property context of a message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/content/recipients.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

class PstWriter;
using FolderId = std::uint32_t;

struct PstMessage {
  std::string message_class;  // empty means "IPM.Note"
  std::string subject;
  std::string sender_name;
  std::string sender_address;
  std::string display_to;
  std::string display_cc;
  std::string body;
  std::vector<PstRecipient> recipients;
  std::vector<PstAttachment> attachments;
  std::optional<std::string> html_body;
  std::optional<std::string> transport_headers;
  std::uint64_t delivery_time = 0;           // FILETIME; 0 means missing
  std::uint64_t creation_time = 0;
  std::uint64_t last_modification_time = 0;
  std::uint32_t message_flags = 0;           // 0 means 1 (read)
  std::uint32_t importance = 0;              // 0 means 1 (normal)
};

struct StoredMessage {
  std::vector<Bytes> pages;
  std::vector<SubnodeEntry> subnodes;
  bool written = false;  // its node is in the file already: pages and subnodes are gone, the row stays
  std::string subject;
  std::string message_class;
  std::string sender_name;
  std::string display_to;
  std::string display_cc;
  std::string body_preview;
  std::uint64_t delivery_time = 0;           // 0: missing, left out of the row
  std::uint64_t last_modification_time = 0;
  std::uint32_t nid = 0;
  FolderId folder = 0;
  std::uint32_t size = 0;
  std::uint8_t has_attachments = 0;
  std::uint32_t message_flags = 0;
  std::uint32_t importance = 0;
};

IoResult<std::uint32_t> add_message(PstWriter& writer, FolderId folder, const PstMessage& message);

IoResult<BuiltContext> build_message_properties(const PstMessage& message, const std::string& message_class,
                                                std::uint32_t nid, std::uint32_t size, SubnodeCounter& counter);

// The fixed 16-byte search key and 22-byte conversation index made from a message NID, and the
// 16-byte conversation id made from its subject.
Bytes message_search_key(std::uint32_t nid);
Bytes message_conversation_index(std::uint32_t nid);
Bytes message_conversation_id(const std::string& subject);

// The contents-table row of a stored message (the row-version is the caller's).
class RowWriter;
void write_contents_row(const StoredMessage& message, std::uint32_t row_version, RowWriter& row);

}  // namespace pst
