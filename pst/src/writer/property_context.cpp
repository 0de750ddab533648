#include "pst/writer/property_context.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "pst/ndb/read_write.hpp"
#include "pst/writer/heap_node.hpp"

namespace pst {
namespace {

constexpr std::uint32_t kFirstHid = 0x20;
constexpr std::size_t kRecordSize = 8;

void append_utf16_unit(Bytes& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

Bytes make_bth_header(std::uint8_t key_size, std::uint8_t entry_size, std::uint8_t index_levels, std::uint32_t root) {
  Bytes header{0xB5, key_size, entry_size, index_levels, 0, 0, 0, 0};
  store_u32(header, 4, root);
  return header;
}

IoResult<BuiltContext> build_property_context(PropertyList list) {
  // Sorted by property id; equal ids keep their input order.
  std::vector<const PropertyValue*> props;
  props.reserve(list.properties.size());
  for (const auto& p : list.properties) props.push_back(&p);
  std::stable_sort(props.begin(), props.end(), [](const auto* a, const auto* b) { return a->id < b->id; });

  std::vector<Bytes> allocations;
  allocations.reserve(props.size() + 2);
  allocations.push_back(make_bth_header(2, 6, 0, 0));
  allocations.emplace_back(props.size() * kRecordSize, 0);
  std::vector<std::size_t> value_slot(props.size(), 0);  // allocation index of each Bytes value
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (const auto* bytes = std::get_if<Bytes>(&props[i]->value); bytes != nullptr && !bytes->empty()) {
      value_slot[i] = allocations.size();
      allocations.push_back(*bytes);
    }
  }
  for (std::size_t i = 0; i < props.size(); ++i) {
    store_u16(allocations[1], i * kRecordSize, props[i]->id);
    store_u16(allocations[1], i * kRecordSize + 2, props[i]->type);
  }

  auto first = build_heap_node(kPropertyContextSignature, kFirstHid, allocations);
  if (!first.ok()) return base::fail(first.take_error());
  if (!props.empty()) store_u32(allocations[0], 4, first->hids[1]);
  for (std::size_t i = 0; i < props.size(); ++i) {
    std::uint32_t hnid = 0;
    if (const auto* inline_value = std::get_if<InlineValue>(&props[i]->value)) hnid = inline_value->value;
    if (const auto* subnode = std::get_if<SubnodeValue>(&props[i]->value)) hnid = subnode->nid;
    if (value_slot[i] != 0) hnid = first->hids[value_slot[i]];
    store_u32(allocations[1], i * kRecordSize + 4, hnid);
  }
  auto second = build_heap_node(kPropertyContextSignature, kFirstHid, allocations);
  if (!second.ok()) return base::fail(second.take_error());
  BuiltContext built;
  built.pages = std::move(second->pages);
  built.value_subnodes = std::move(list.value_subnodes);
  return built;
}

IoResult<Bytes> build_single_page_property_context(PropertyList list) {
  auto built = build_property_context(std::move(list));
  if (!built.ok()) return base::fail(built.take_error());
  if (!built->value_subnodes.empty()) {
    return base::fail(invalid_data("PC promoted a value to a subnode in a single-page-only caller"));
  }
  if (built->pages.size() != 1) {
    return base::fail(invalid_data("PC overflowed a single HN page in a single-page-only caller"));
  }
  return std::move(built->pages.front());
}

IoResult<Bytes> build_folder_property_context(std::string_view display_name, std::uint32_t content_count,
                                              std::uint8_t has_subfolders) {
  PropertyList list;
  list.properties = {
      {0x3001, 0x001F, encode_utf16le(display_name)},
      {0x3602, 0x0003, InlineValue{content_count}},
      {0x3603, 0x0003, InlineValue{0}},
      {0x360A, 0x000B, InlineValue{has_subfolders}},
      {0x3613, 0x001F, encode_utf16le("IPF.Note")},
  };
  return build_single_page_property_context(std::move(list));
}

IoResult<std::uint16_t> check_property_type(std::uint16_t type) {
  static constexpr std::array<std::uint16_t, 27> kAccepted = {
      0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x000A, 0x000B, 0x0014, 0x001E, 0x001F, 0x0040, 0x0048,
      0x0102, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1014, 0x101E, 0x101F, 0x1040, 0x1048, 0x1102};
  if (std::find(kAccepted.begin(), kAccepted.end(), type) == kAccepted.end()) {
    return base::fail(invalid_data("unknown property type"));
  }
  return type;
}

std::u32string decode_utf8(std::string_view text) {
  const std::string valid = base::utf8_lossy(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) out.push_back(base::next_scalar(valid, at));
  return out;
}

std::string text_prefix_512(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < 512; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

Bytes encode_utf16le(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (const char32_t cp : decode_utf8(text)) {
    if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      append_utf16_unit(out, 0xD800 + (v >> 10));
      append_utf16_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_utf16_unit(out, cp);
    }
  }
  return out;
}

Bytes encode_utf16le_terminated(std::string_view text) {
  Bytes out = encode_utf16le(text);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::size_t utf16_length(std::string_view text) { return encode_utf16le(text).size() / 2; }

}  // namespace pst
