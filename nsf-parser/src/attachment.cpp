#include "nsf/attachment.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "ascii.hpp"
#include "byte_reader.hpp"
#include "nsf/bdb.hpp"
#include "nsf/lmbcs.hpp"

namespace nsf {
namespace {

using detail::equals_ignoring_ascii_case;
using detail::u16_at;
using detail::u32_at;

constexpr std::uint64_t file_object_fixed_bytes = 36;
constexpr std::uint64_t plain_object_data_at = 22;
constexpr std::uint64_t digest_object_data_at = 115;
constexpr std::uint64_t digest_at = 24;
constexpr std::size_t digest_length = 40;

std::string sha1_hex(const std::vector<std::uint8_t>& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return format_hex_run(Bytes(digest.data(), length));
}

base::Result<std::vector<std::uint8_t>, AttachmentError> extract(const Database& db, const AttachmentRef& ref,
                                                                 bool& checked_against_digest) {
  const auto fail = [](auto error) { return base::fail(AttachmentError{error}); };
  auto object = find_object_by_rrv(db, ref.object_rrv_id);
  if (!object) return fail(AttachmentError::ObjectNotFound{});
  std::vector<std::uint8_t> bytes;
  if (ref.compression == 0) {
    if (object->data.size() < ref.declared_size) return fail(AttachmentError::StoredObjectShort{});
    bytes.assign(object->data.begin(), object->data.begin() + ref.declared_size);
  } else if (ref.compression == 1) {
    auto decoded = decode_huffman_object(object->data, ref.declared_size);
    if (!decoded.ok()) return fail(AttachmentError::Huffman{decoded.error()});
    bytes = std::move(*decoded);
  } else {
    return fail(AttachmentError::UnsupportedCompression{ref.compression});
  }
  if (object->digest) {
    if (!equals_ignoring_ascii_case(sha1_hex(bytes), *object->digest)) return fail(AttachmentError::Sha1Mismatch{});
    checked_against_digest = true;
  }
  return bytes;
}

}  // namespace

const ItemNameIds& build_item_name_ids(const Database& db) {
  if (db.item_name_ids_) return *db.item_name_ids_;
  ItemNameIds ids;
  if (auto block = read_bucket_descriptor_block(db); block.ok() && block->has_value()) {
    const BucketDescriptorBlock& b = **block;
    for (std::size_t i = 0; i < b.names.size() && i < 65'536; ++i) {
      const auto id = static_cast<std::uint16_t>(i);
      if (equals_ignoring_ascii_case(b.names[i], "$FILE")) ids.file.push_back(id);
      if (equals_ignoring_ascii_case(b.names[i], "$Seal") || equals_ignoring_ascii_case(b.names[i], "$SealData")) {
        ids.seal.push_back(id);
      }
      const ValueKind kind = kind_from_name_descriptor(b, id);
      if (kind == ValueKind::RichText) ids.rich_text.push_back(id);
      ids.kinds.push_back(static_cast<std::uint8_t>(kind));
    }
  }
  db.item_name_ids_.emplace(std::move(ids));
  return *db.item_name_ids_;
}

const std::vector<std::uint16_t>& build_file_name_ids(const Database& db) { return build_item_name_ids(db).file; }

bool contains_name_id(std::uint16_t id, const std::vector<std::uint16_t>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool note_is_sealed(const Database& db, const ItemTable& table) {
  const auto& seal_ids = build_item_name_ids(db).seal;
  if (seal_ids.empty()) return false;
  const auto named = [&](std::uint16_t id) { return contains_name_id(id, seal_ids); };
  return std::any_of(table.items.begin(), table.items.end(), [&](const Item& i) { return named(i.name_id); }) ||
         std::any_of(table.absent_name_ids.begin(), table.absent_name_ids.end(), named);
}

std::optional<AttachmentRef> decode_file_object(const Item& item) {
  const Bytes v = strip_type_word(item);
  if (v.size() < 8 || u16_at(v, 0) != 0) return std::nullopt;
  const std::uint64_t name_length = u16_at(v, 6);
  if (v.size() < file_object_fixed_bytes + name_length) return std::nullopt;
  AttachmentRef ref;
  ref.object_rrv_id = u32_at(v, 2);
  ref.compression = u16_at(v, 10);
  ref.declared_size = u32_at(v, 16);
  ref.created = detail::array_at<8>(v, 20);
  ref.modified = detail::array_at<8>(v, 28);
  ref.file_name = decode_lmbcs(v.subspan(file_object_fixed_bytes, name_length));
  return ref;
}

std::vector<AttachmentRef> list_note_attachments(const Database& db, const NoteHeader& note) {
  if (build_file_name_ids(db).empty()) return {};
  return list_table_attachments(db, read_item_table(db, note));
}

std::vector<AttachmentRef> list_table_attachments(const Database& db, const ItemTable& table) {
  std::vector<AttachmentRef> refs;
  const auto& ids = build_file_name_ids(db);
  if (ids.empty()) return refs;
  const bool sealed = note_is_sealed(db, table);
  for (const Item& item : table.items) {
    if (!contains_name_id(item.name_id, ids)) continue;
    if (auto ref = decode_file_object(item)) {
      ref->sealed = sealed;
      refs.push_back(std::move(*ref));
    }
  }
  return refs;
}

std::uint64_t count_undecodable_file_items(const Database& db, const NoteHeader& note) {
  const auto& ids = build_file_name_ids(db);
  if (ids.empty()) return 0;
  const auto items = read_note_items(db, note);
  return static_cast<std::uint64_t>(std::count_if(items.begin(), items.end(), [&](const Item& item) {
    return contains_name_id(item.name_id, ids) && !decode_file_object(item);
  }));
}

std::optional<StoredObject> find_object_by_rrv(const Database& db, std::uint32_t rrv_id) {
  const auto offset = build_note_offset_map(db).find(rrv_id);
  if (!offset) return std::nullopt;
  const Bytes bytes = db.bytes();
  if (!detail::fits(bytes, *offset, 6)) return std::nullopt;
  const std::uint64_t length = u32_at(bytes, *offset + 2);
  if (!detail::fits(bytes, *offset, length)) return std::nullopt;
  const Bytes record = bytes.subspan(*offset, length);
  if (record[0] == 0x07 && record[1] == 0x00 && length >= plain_object_data_at) {
    return StoredObject{record.subspan(plain_object_data_at), std::nullopt};
  }
  if (record[0] == 0x1B && record[1] == 0x00 && length >= digest_object_data_at) {
    StoredObject object{record.subspan(digest_object_data_at), std::nullopt};
    const Bytes digest = record.subspan(digest_at, digest_length);
    if (std::all_of(digest.begin(), digest.end(), [](std::uint8_t c) { return std::isxdigit(c) != 0; })) {
      object.digest = std::string(digest.begin(), digest.end());
    }
    return object;
  }
  return std::nullopt;
}

base::Result<std::vector<std::uint8_t>, AttachmentError> read_attachment_object(const Database& db,
                                                                                const AttachmentRef& ref) {
  bool checked_against_digest = false;
  auto bytes = extract(db, ref, checked_against_digest);
  // The bytes of an encrypted note are only trusted as plaintext when a stored digest vouches for them.
  if (ref.sealed && (!bytes.ok() || !checked_against_digest)) return base::fail(AttachmentError{AttachmentError::Encrypted{}});
  return bytes;
}

}  // namespace nsf
