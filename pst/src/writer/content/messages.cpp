#include "pst/writer/content/messages.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "pst/diagnostics.hpp"
#include "pst/ndb/block.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/content/pst_writer.hpp"
#include "pst/writer/content/store_template.hpp"
#include "pst/writer/property_context.hpp"
#include "pst/writer/table_context.hpp"

namespace pst {
namespace {

constexpr std::uint32_t kFirstSubnodeCounter = 0x710;
constexpr std::uint32_t kRowCountWarning = 65535;

Bytes u64_bytes(std::uint64_t value) {
  Bytes out(8, 0);
  store_u64(out, 0, value);
  return out;
}

Bytes raw_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::uint64_t context_size(const BuiltContext& context) {
  std::uint64_t size = context.pages.empty() ? 0 : subnode_body_size(HeapPages{context.pages});
  for (const auto& [nid, bytes] : context.value_subnodes) size += bytes.size();
  return size;
}

}  // namespace

Bytes message_search_key(std::uint32_t nid) {
  Bytes key = raw_bytes("TRWKMSGK");
  key.resize(16, 0);
  store_u32(key, 8, nid);
  return key;
}

Bytes message_conversation_index(std::uint32_t nid) {
  Bytes index{0x01, 0xDA, 0x83, 0x41, 0x6D, 0xDA};
  const Bytes tag = raw_bytes("TRWKCONVINDEX");
  index.insert(index.end(), tag.begin(), tag.end());
  for (int i = 0; i < 3; ++i) index.push_back(static_cast<std::uint8_t>(nid >> (8 * i)));
  return index;
}

Bytes message_conversation_id(const std::string& subject) {
  std::string upper;
  icu::UnicodeString::fromUTF8(subject).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  const Bytes text = encode_utf16le(upper);
  Bytes digest(16, 0);
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

IoResult<BuiltContext> build_message_properties(const PstMessage& m, const std::string& message_class,
                                                std::uint32_t nid, std::uint32_t size, SubnodeCounter& counter) {
  PropertyList list;
  auto& props = list.properties;
  const auto large = [&](std::uint16_t id, std::uint16_t type, Bytes value) {
    return add_large_property(list, id, type, std::move(value), counter);
  };
  const bool has_attachments = !m.attachments.empty();
  const bool has_sender_address = !m.sender_address.empty();

  props.push_back({0x300B, 0x0102, message_search_key(nid)});
  props.push_back({0x001A, 0x001F, encode_utf16le(message_class)});
  if (auto r = large(0x0037, 0x001F, encode_utf16le(m.subject)); !r.ok()) return base::fail(r.take_error());
  if (auto r = large(0x1000, 0x001F, encode_utf16le(m.body)); !r.ok()) return base::fail(r.take_error());
  if (!m.body.empty()) props.push_back({0x6619, 0x001F, encode_utf16le(text_prefix_512(m.body))});
  if (m.html_body) {
    if (auto r = large(0x1013, 0x0102, raw_bytes(*m.html_body)); !r.ok()) return base::fail(r.take_error());
  }
  if (m.transport_headers) {
    if (auto r = large(0x007D, 0x001F, encode_utf16le(*m.transport_headers)); !r.ok()) return base::fail(r.take_error());
  }
  props.push_back({0x0E07, 0x0003, InlineValue{(m.message_flags == 0 ? 1u : m.message_flags) | (has_attachments ? 0x10u : 0u)}});
  props.push_back({0x0017, 0x0003, InlineValue{m.importance == 0 ? 1u : m.importance}});
  if (has_attachments) props.push_back({0x0E1B, 0x000B, InlineValue{1}});
  props.push_back({0x0E08, 0x0003, InlineValue{size}});
  // A missing time is left out rather than given an invented value.
  if (m.delivery_time != 0) props.push_back({0x0E06, 0x0040, u64_bytes(m.delivery_time)});
  if (m.creation_time != 0) props.push_back({0x3007, 0x0040, u64_bytes(m.creation_time)});
  if (m.last_modification_time != 0) props.push_back({0x3008, 0x0040, u64_bytes(m.last_modification_time)});
  props.push_back({0x0036, 0x0003, InlineValue{0}});
  props.push_back({0x0E17, 0x0003, InlineValue{0}});
  props.push_back({0x0057, 0x000B, InlineValue{0}});
  props.push_back({0x0058, 0x000B, InlineValue{0}});
  if (m.delivery_time != 0) props.push_back({0x0039, 0x0040, u64_bytes(m.delivery_time)});
  props.push_back({0x0071, 0x0102, message_conversation_index(nid)});
  // Sender texts of any length: one too long for the heap moves to a subnode.
  if (!m.sender_name.empty()) {
    if (auto r = large(0x0C1A, 0x001F, encode_utf16le(m.sender_name)); !r.ok()) return base::fail(r.take_error());
    if (auto r = large(0x0042, 0x001F, encode_utf16le(m.sender_name)); !r.ok()) return base::fail(r.take_error());
  }
  if (has_sender_address) {
    const Bytes address = encode_utf16le(m.sender_address);
    const Bytes entry_id = build_one_off_entry_id(m.sender_name, m.sender_address);
    props.push_back({0x0C1E, 0x001F, encode_utf16le("SMTP")});
    if (auto r = large(0x0C1F, 0x001F, address); !r.ok()) return base::fail(r.take_error());
    props.push_back({0x0064, 0x001F, encode_utf16le("SMTP")});
    if (auto r = large(0x0065, 0x001F, address); !r.ok()) return base::fail(r.take_error());
    if (auto r = large(0x0C19, 0x0102, entry_id); !r.ok()) return base::fail(r.take_error());
    if (auto r = large(0x0041, 0x0102, entry_id); !r.ok()) return base::fail(r.take_error());
  }
  if (!m.display_to.empty()) {
    if (auto r = large(0x0E04, 0x001F, encode_utf16le(m.display_to)); !r.ok()) return base::fail(r.take_error());
  }
  if (!m.display_cc.empty()) {
    if (auto r = large(0x0E03, 0x001F, encode_utf16le(m.display_cc)); !r.ok()) return base::fail(r.take_error());
  }
  if (auto r = large(0x0070, 0x001F, encode_utf16le(m.subject)); !r.ok()) return base::fail(r.take_error());
  return build_property_context(std::move(list));
}

IoResult<std::uint32_t> add_message(PstWriter& writer, FolderId folder, const PstMessage& message) {
  if (folder != kTopFolderNid && !writer.has_folder(folder)) {
    return base::fail(IoError{IoErrorKind::InvalidData, "FolderId was not returned by add_folder on this writer"});
  }
  if (writer.message_count(folder) == kRowCountWarning) {
    emit_diagnostic({DiagnosticKind::Event, DiagnosticLevel::Warning, "FolderRowCount",
                     fmt::format("folder contents table passed {} rows: Outlook loads it fine, but Microsoft scanpst "
                                 "reports a false-positive 'bad row count' on ANY PST folder past this size, including "
                                 "Outlook-created ones",
                                 kRowCountWarning),
                     {}});
  }
  auto taken = take_node_id(writer.message_counter, NodeIdType::NormalMessage);
  if (!taken.ok()) return base::fail(taken.take_error());
  const std::uint32_t nid = *taken;

  SubnodeCounter counter(kFirstSubnodeCounter);
  std::vector<SubnodeEntry> subnodes;
  if (!message.recipients.empty()) {
    counter.reset(kFirstSubnodeCounter + 1);  // 0x710 names the recipient table's row matrix
    const std::uint32_t base = writer.take_row_versions(static_cast<std::uint32_t>(message.recipients.size()));
    auto table = build_recipient_rows(message.recipients, base, counter);
    if (!table.ok()) return base::fail(table.take_error());
    add_context_subnode(subnodes, kRecipientTableNid, *table);
  }
  if (!message.attachments.empty()) {
    const std::uint32_t base = writer.take_row_versions(static_cast<std::uint32_t>(message.attachments.size()));
    if (auto r = add_attachments(message.attachments, writer.attachment_counter, base, counter, subnodes); !r.ok()) {
      return base::fail(r.take_error());
    }
  }
  const std::string message_class = message.message_class.empty() ? "IPM.Note" : message.message_class;

  std::uint64_t size = 0;
  for (const auto& entry : subnodes) {
    size += subnode_body_size(entry.body);
    for (const auto& [child, body] : entry.children) size += subnode_body_size(body);
  }
  const std::uint32_t counter_before = counter.value();
  auto sizing = build_message_properties(message, message_class, nid, 0, counter);
  if (!sizing.ok()) return base::fail(sizing.take_error());
  size += context_size(*sizing);
  counter.reset(counter_before);
  auto properties = build_message_properties(message, message_class, nid, static_cast<std::uint32_t>(size), counter);
  if (!properties.ok()) return base::fail(properties.take_error());
  for (auto& [child, bytes] : properties->value_subnodes) subnodes.push_back({child, std::move(bytes), {}});

  StoredMessage stored;
  stored.pages = std::move(properties->pages);
  stored.subnodes = std::move(subnodes);
  stored.subject = message.subject;
  stored.message_class = message_class;
  stored.sender_name = message.sender_name;
  stored.display_to = message.display_to;
  stored.display_cc = message.display_cc;
  stored.body_preview = text_prefix_512(message.body);
  stored.delivery_time = message.delivery_time;
  stored.last_modification_time = message.last_modification_time;
  stored.nid = nid;
  stored.folder = folder;
  stored.size = static_cast<std::uint32_t>(size);
  stored.has_attachments = message.attachments.empty() ? 0 : 1;
  stored.message_flags = (message.message_flags == 0 ? 1u : message.message_flags) | (stored.has_attachments ? 0x10u : 0u);
  stored.importance = message.importance == 0 ? 1u : message.importance;
  if (auto kept = writer.keep_message(std::move(stored)); !kept.ok()) return base::fail(kept.take_error());
  ++writer.message_counts_[folder];
  return nid;
}

void write_contents_row(const StoredMessage& m, std::uint32_t row_version, RowWriter& row) {
  row.put(0x67F2, m.nid)
      .put(0x67F3, row_version)
      .put(0x0E17, 0)
      .put(0x0E07, m.message_flags)
      .put(0x0017, m.importance)
      .put(0x0E08, m.size)
      .put(0x0036, 0)
      .put(0x0057, 0)
      .put(0x0058, 0);
  // A missing time leaves its cell absent.
  if (m.delivery_time != 0) row.put(0x0E06, m.delivery_time).put(0x0039, m.delivery_time);
  if (m.last_modification_time != 0) row.put(0x3008, m.last_modification_time);
  row.put_cell(0x001A, encode_utf16le(m.message_class))
      .put_cell(0x0037, encode_utf16le(m.subject))
      .put_cell(0x0070, encode_utf16le(m.subject))
      .put_cell(0x0071, message_conversation_index(m.nid))
      .put_cell(0x3013, message_conversation_id(m.subject))
      .put_cell(0x300B, message_search_key(m.nid))
      .put_cell(0x6619, encode_utf16le(m.body_preview));
  if (!m.sender_name.empty()) row.put_cell(0x0042, encode_utf16le(m.sender_name));
  if (!m.display_to.empty()) row.put_cell(0x0E04, encode_utf16le(m.display_to));
  if (!m.display_cc.empty()) row.put_cell(0x0E03, encode_utf16le(m.display_cc));
}

}  // namespace pst
