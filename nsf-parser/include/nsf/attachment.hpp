#pragma once
// A note's file attachments: its "$FILE" items, the object records they point at by RRV id, and the
// extraction of the stored or Huffman-compressed bytes with the check against a stored SHA-1 digest.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/database.hpp"
#include "nsf/huff.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"

namespace nsf {

struct AttachmentRef {
  std::string file_name;  // UTF-8
  RawTimedate created{};
  RawTimedate modified{};
  std::uint32_t object_rrv_id = 0;
  std::uint32_t declared_size = 0;
  std::uint16_t compression = 0;  // 0 stored, 1 Huffman
  // The note's items are encrypted (it carries a "$Seal" item). Item flag 0x02 is not such a sign:
  // every attachment of ordinary, readable notes carries it.
  bool sealed = false;
};

struct StoredObject {
  Bytes data;
  std::optional<std::string> digest;  // 40 hexadecimal characters as stored
};

struct AttachmentError {
  struct ObjectNotFound {
    bool operator==(const ObjectNotFound&) const = default;
  };
  struct StoredObjectShort {
    bool operator==(const StoredObjectShort&) const = default;
  };
  struct Huffman {
    HuffmanError error;
    bool operator==(const Huffman&) const = default;
  };
  struct UnsupportedCompression {
    std::uint16_t compression;
    bool operator==(const UnsupportedCompression&) const = default;
  };
  struct Sha1Mismatch {
    bool operator==(const Sha1Mismatch&) const = default;
  };
  // The attachment belongs to an encrypted note, and its bytes either failed to extract or could not
  // be checked against a digest: they are not returned as plaintext.
  struct Encrypted {
    bool operator==(const Encrypted&) const = default;
  };
  std::variant<ObjectNotFound, StoredObjectShort, Huffman, UnsupportedCompression, Sha1Mismatch, Encrypted> value;

  template <class V>
  const V* as() const { return std::get_if<V>(&value); }
  bool operator==(const AttachmentError&) const = default;
};

// The item-name ids of "$FILE", the seal names and rich text, in name-table order; built once per
// handle (empty lists when the name table cannot be read).
const ItemNameIds& build_item_name_ids(const Database& db);
const std::vector<std::uint16_t>& build_file_name_ids(const Database& db);
bool contains_name_id(std::uint16_t id, const std::vector<std::uint16_t>& ids);

std::vector<AttachmentRef> list_note_attachments(const Database& db, const NoteHeader& note);
// The same from the note's item table, for a caller that has read it already.
std::vector<AttachmentRef> list_table_attachments(const Database& db, const ItemTable& table);
std::uint64_t count_undecodable_file_items(const Database& db, const NoteHeader& note);
// The file object of a "$FILE" item; `sealed` is left false (it is a property of the note).
std::optional<AttachmentRef> decode_file_object(const Item& item);
// Whether the note's items are encrypted: it carries an item named "$Seal" or "$SealData".
bool note_is_sealed(const Database& db, const ItemTable& table);

std::optional<StoredObject> find_object_by_rrv(const Database& db, std::uint32_t rrv_id);
base::Result<std::vector<std::uint8_t>, AttachmentError> read_attachment_object(const Database& db,
                                                                                const AttachmentRef& ref);

}  // namespace nsf
