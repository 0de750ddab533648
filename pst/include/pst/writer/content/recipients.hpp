#pragma once
// The recipient table and the attachment objects of a message, with their attachment table; all
// of them become subnodes of the message's node.

#include <cstdint>
#include <string>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/data_tree.hpp"
#include "pst/writer/property_context.hpp"

namespace pst {

struct PstRecipient {
  std::string display_name;
  std::string address;             // an SMTP address or empty
  std::uint32_t recipient_type = 1;  // 1 To, 2 Cc, 3 Bcc
};

struct PstAttachment {
  std::string file_name;
  Bytes data;
};

// The counter subnode NIDs of one message are made from: (counter << 5) | 0x1F.
class SubnodeCounter {
 public:
  explicit SubnodeCounter(std::uint32_t start) : value_(start) {}
  IoResult<std::uint32_t> next_nid();
  std::uint32_t value() const { return value_; }
  void reset(std::uint32_t value) { value_ = value; }

 private:
  std::uint32_t value_;
};

// Adds `value` as a heap property, or moves it to a value subnode when longer than 7,000 bytes.
IoStatus add_large_property(PropertyList& list, std::uint16_t id, std::uint16_t type, Bytes value,
                            SubnodeCounter& counter);

Bytes build_one_off_entry_id(const std::string& display_name, const std::string& address);

// The recipient table; cell values over 3,580 bytes move to subnodes named from `counter`.
IoResult<BuiltContext> build_recipient_rows(const std::vector<PstRecipient>& recipients, std::uint32_t version_base,
                                            SubnodeCounter& counter);

// Attachment extension (from the last "." on) and the attachment size the format records.
std::string attachment_extension(const std::string& file_name);
std::uint32_t attachment_size(const PstAttachment& attachment);

// Builds each attachment object and the attachment table into `subnodes`. `attachment_counter`
// belongs to the writer; `version_base` is the first row version of the table.
IoStatus add_attachments(const std::vector<PstAttachment>& attachments, std::uint32_t& attachment_counter,
                         std::uint32_t version_base, SubnodeCounter& counter, std::vector<SubnodeEntry>& subnodes);

}  // namespace pst
