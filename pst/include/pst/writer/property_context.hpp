#pragma once
// Property contexts: a BTH keyed by property id inside a heap-on-node, one record per property
// (id, type, inline value or heap id or subnode id). Also the text conversions the writer uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pst/errors.hpp"
#include "pst/writer/data_tree.hpp"

namespace pst {

struct InlineValue {
  std::uint32_t value = 0;
};
struct SubnodeValue {
  std::uint32_t nid = 0;
};

struct PropertyValue {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  std::variant<InlineValue, Bytes, SubnodeValue> value;
};

struct PropertyList {
  std::vector<PropertyValue> properties;
  std::vector<std::pair<std::uint32_t, Bytes>> value_subnodes;  // values moved out of the heap
};

// The 8-byte BTHHEADER (bType 0xB5).
Bytes make_bth_header(std::uint8_t key_size, std::uint8_t entry_size, std::uint8_t index_levels, std::uint32_t root);

IoResult<BuiltContext> build_property_context(PropertyList list);
IoResult<Bytes> build_single_page_property_context(PropertyList list);
IoResult<Bytes> build_folder_property_context(std::string_view display_name, std::uint32_t content_count,
                                              std::uint8_t has_subfolders);
IoResult<std::uint16_t> check_property_type(std::uint16_t type);

// Text given as UTF-8; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view text);
// The first 512 characters (code points) of `text`.
std::string text_prefix_512(std::string_view text);
// UTF-16LE without byte-order mark or terminator.
Bytes encode_utf16le(std::string_view text);
// UTF-16LE followed by a two-byte zero terminator.
Bytes encode_utf16le_terminated(std::string_view text);
// Number of UTF-16 code units of `text`.
std::size_t utf16_length(std::string_view text);

}  // namespace pst
