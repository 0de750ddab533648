#include "pst/writer/content/recipients.hpp"

#include <algorithm>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "pst/ndb/block.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/content/store_template.hpp"
#include "pst/writer/table_context.hpp"

namespace pst {
namespace {

constexpr std::size_t kMaxHeapPropertyValue = 7000;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// "SMTP:", the address upper-cased with the full Unicode mapping as UTF-8, a zero byte.
Bytes recipient_search_key(const std::string& address) {
  std::string upper;
  icu::UnicodeString::fromUTF8(address).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  const std::string text = "SMTP:" + upper;
  Bytes key(text.begin(), text.end());
  key.push_back(0);
  return key;
}

// Moves any cell values the table builder put into subnodes past the counter.
void advance_past_moved_cells(SubnodeCounter& counter, const BuiltContext& table) {
  counter.reset(counter.value() + static_cast<std::uint32_t>(table.value_subnodes.size()));
}

}  // namespace

IoResult<std::uint32_t> SubnodeCounter::next_nid() { return take_node_id(value_, NodeIdType::ListsTablesProperties); }

IoStatus add_large_property(PropertyList& list, std::uint16_t id, std::uint16_t type, Bytes value,
                            SubnodeCounter& counter) {
  if (value.size() <= kMaxHeapPropertyValue) {
    list.properties.push_back({id, type, std::move(value)});
    return base::Done{};
  }
  auto nid = counter.next_nid();
  if (!nid.ok()) return base::fail(nid.take_error());
  list.value_subnodes.emplace_back(*nid, std::move(value));
  list.properties.push_back({id, type, SubnodeValue{*nid}});
  return base::Done{};
}

Bytes build_one_off_entry_id(const std::string& display_name, const std::string& address) {
  Bytes id{0, 0, 0, 0, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E,
           0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x00, 0x80};
  append(id, encode_utf16le_terminated(display_name));
  append(id, encode_utf16le_terminated("SMTP"));
  append(id, encode_utf16le_terminated(address));
  return id;
}

IoResult<BuiltContext> build_recipient_rows(const std::vector<PstRecipient>& recipients, std::uint32_t version_base,
                                            SubnodeCounter& counter) {
  const TableSchema& schema = template_schema(kRecipientTableNid);
  TableRows rows;
  rows.promote = true;
  rows.first_subnode_counter = counter.value();
  rows.row_matrix_nid = 0xE21F;
  RowWriter row(schema);
  for (std::uint32_t i = 0; i < recipients.size(); ++i) {
    const auto& r = recipients[i];
    row.put(0x67F2, i + 1)
        .put(0x67F3, version_base + i)
        .put(0x0C15, r.recipient_type)
        .put(0x0FFE, 6)
        .put(0x3900, 0)
        .put_cell(0x3001, encode_utf16le(r.display_name))
        .put_cell(0x3002, encode_utf16le("SMTP"))
        .put_cell(0x3003, encode_utf16le(r.address))
        .put_cell(0x300B, recipient_search_key(r.address))
        .put_cell(0x0FFF, build_one_off_entry_id(r.display_name, r.address));
    row.finish(rows);
    append_row_index_record(rows.row_index, i + 1, i);
  }
  auto built = write_table_context({schema, std::move(rows)});
  if (built.ok()) advance_past_moved_cells(counter, *built);
  return built;
}

std::string attachment_extension(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  return dot == std::string::npos ? std::string() : file_name.substr(dot);
}

std::uint32_t attachment_size(const PstAttachment& attachment) {
  const std::size_t size = attachment.data.size() + 12 + 2 * utf16_length(attachment_extension(attachment.file_name)) +
                           4 * utf16_length(attachment.file_name);
  return static_cast<std::uint32_t>(size);
}

IoStatus add_attachments(const std::vector<PstAttachment>& attachments, std::uint32_t& attachment_counter,
                         std::uint32_t version_base, SubnodeCounter& counter, std::vector<SubnodeEntry>& subnodes) {
  std::vector<std::uint32_t> nids;
  for (const auto& attachment : attachments) {
    auto taken = take_node_id(attachment_counter, NodeIdType::Attachment);
    if (!taken.ok()) return base::fail(taken.take_error());
    const std::uint32_t nid = *taken;
    nids.push_back(nid);
    PropertyList list;
    list.properties = {
        {0x3705, 0x0003, InlineValue{1}},
        {0x370B, 0x0003, InlineValue{0xFFFFFFFF}},
        {0x0E20, 0x0003, InlineValue{attachment_size(attachment)}},
    };
    const Bytes name = encode_utf16le(attachment.file_name);
    // A file name too long for the heap moves to a subnode like the data does.
    if (auto r = add_large_property(list, 0x3707, 0x001F, name, counter); !r.ok()) return r;
    list.properties.push_back({0x3704, 0x001F, encode_utf16le(attachment_extension(attachment.file_name))});
    if (auto r = add_large_property(list, 0x3001, 0x001F, name, counter); !r.ok()) return r;
    if (auto r = add_large_property(list, 0x3701, 0x0102, attachment.data, counter); !r.ok()) return r;
    auto built = build_property_context(std::move(list));
    if (!built.ok()) return base::fail(built.take_error());
    SubnodeEntry entry{nid, HeapPages{std::move(built->pages)}, {}};
    for (auto& [child, bytes] : built->value_subnodes) entry.children.emplace_back(child, std::move(bytes));
    subnodes.push_back(std::move(entry));
  }

  auto matrix_nid = counter.next_nid();
  if (!matrix_nid.ok()) return base::fail(matrix_nid.take_error());
  const TableSchema& schema = template_schema(kAttachmentTableNid);
  TableRows rows;
  rows.promote = true;
  rows.first_subnode_counter = counter.value();
  rows.row_matrix_nid = *matrix_nid;
  RowWriter row(schema);
  for (std::uint32_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    row.put(0x67F2, nids[i])
        .put(0x67F3, version_base + i)
        .put(0x370B, 0xFFFFFFFF)
        .put(0x0E20, attachment_size(a))
        .put(0x3705, 1)
        .put_cell(0x3704, encode_utf16le(attachment_extension(a.file_name)))
        .put_cell(0x3707, encode_utf16le(a.file_name));
    row.finish(rows);
    append_row_index_record(rows.row_index, nids[i], i);
  }
  auto table = write_table_context({schema, std::move(rows)});
  if (!table.ok()) return base::fail(table.take_error());
  advance_past_moved_cells(counter, *table);
  add_context_subnode(subnodes, kAttachmentTableNid, *table);
  return base::Done{};
}

}  // namespace pst
