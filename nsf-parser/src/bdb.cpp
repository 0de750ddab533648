#include "nsf/bdb.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "base/utf8.hpp"
#include "byte_reader.hpp"

namespace nsf {
namespace {

using detail::fits;
using detail::u16_at;
using detail::u32_at;
using detail::units_to_bytes;

constexpr const char* bdb_kind = "bucket descriptor block";
constexpr std::uint64_t superblock_slot_offset = 560;
constexpr std::uint64_t superblock_header_bytes = 100;
constexpr std::uint64_t structure_trailer_bytes = 12;
constexpr std::uint64_t compressed_bdb_header_bytes = 66;
// Item-name ids are 16-bit, so no item can name an entry beyond this many.
constexpr std::uint64_t max_item_names = 65'536;

NsfError too_short(std::uint64_t actual, std::uint64_t required) { return NsfError{NsfError::TooShort{actual, required}}; }
NsfError decompression_failed(const char* detail) { return NsfError{NsfError::DecompressionFailed{detail}}; }

// ---- CX ----------------------------------------------------------------------------------------

constexpr const char* truncated_mid_token = "compressed stream truncated mid-token";

// Bits from bit 3 of the first byte on, least significant bit of each byte first.
class CxBits {
 public:
  explicit CxBits(Bytes input) : input_(input) {}
  bool exhausted() const { return position_ / 8 >= input_.size(); }
  bool next(std::uint32_t& bit) {
    if (exhausted()) return false;
    bit = (input_[position_ / 8] >> (position_ % 8)) & 1u;
    ++position_;
    return true;
  }
  bool next_bits(unsigned count, std::uint32_t& value) {
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
      std::uint32_t bit = 0;
      if (!next(bit)) return false;
      value |= bit << i;
    }
    return true;
  }
  // Up to 8 zeros then a terminating bit (consumed whatever it is after 8 zeros), then k + 1 value
  // bits: the result is value + 2^(k+1) - 1, so 1 to 1022.
  bool gamma(std::uint32_t& value) {
    unsigned zeros = 0;
    for (;;) {
      std::uint32_t bit = 0;
      if (!next(bit)) return false;
      if (bit == 1) break;
      if (++zeros == 8) {
        if (!next(bit)) return false;
        break;
      }
    }
    std::uint32_t bits = 0;
    if (!next_bits(zeros + 1, bits)) return false;
    value = bits + (1u << (zeros + 1)) - 1;
    return true;
  }

 private:
  Bytes input_;
  std::uint64_t position_ = 3;
};

// Decodes one chunk, appending to `out`; back-references reach only the bytes this chunk produced.
base::Status<NsfError> decode_cx_chunk_into(Bytes input, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  if (input.empty()) return base::fail(decompression_failed("empty compressed stream"));
  const auto method = static_cast<std::uint16_t>(input[0] & 7u);
  if (method < 4) return base::fail(NsfError{NsfError::CompressionUnsupported{"CX stream", method}});
  const std::size_t base_length = out.size();
  CxBits bits(input);
  const auto fail_truncated = [] { return base::fail(decompression_failed(truncated_mid_token)); };
  while (!bits.exhausted()) {
    const std::uint64_t produced = out.size() - base_length;
    std::uint32_t flag = 0;
    if (!bits.next(flag)) return fail_truncated();
    if (flag == 0) {
      std::uint32_t byte = 0;
      if (!bits.next_bits(8, byte)) return fail_truncated();
      if (produced >= limit) return base::fail(decompression_failed("output exceeded declared uncompressed size"));
      out.push_back(static_cast<std::uint8_t>(byte));
      continue;
    }
    std::uint32_t short_form = 0;
    if (!bits.next(short_form)) return fail_truncated();
    std::uint64_t length = 2;
    std::uint64_t high_distance = 0;
    if (short_form == 0) {
      std::uint32_t g = 0;
      if (!bits.gamma(g)) return fail_truncated();
      length = std::uint64_t{g} + 2;
      if (length > 257) return base::Done{};  // end marker
      std::uint32_t near = 0;
      if (!bits.next(near)) return fail_truncated();
      if (near == 0) {
        std::uint32_t g2 = 0;
        if (!bits.gamma(g2)) return fail_truncated();
        high_distance = std::uint64_t{g2} * 256;
      }
    }
    std::uint32_t low = 0;
    if (!bits.next_bits(8, low)) return fail_truncated();
    const std::uint64_t distance = high_distance + low;
    if (distance == 0 || distance > produced) {
      return base::fail(decompression_failed("back-reference offset points before start of output"));
    }
    if (produced + length > limit) {
      return base::fail(decompression_failed("back-reference would exceed declared uncompressed size"));
    }
    // Byte by byte: the source may overlap what is being written.
    for (std::uint64_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
  return base::Done{};
}

// ---- superblocks --------------------------------------------------------------------------------

struct SlotPair {
  std::uint32_t position = 0;  // 256-byte units
  std::uint32_t size = 0;
};

SlotPair superblock_slot(Bytes bytes, unsigned slot) {
  const std::uint64_t at = superblock_slot_offset + 8u * slot;
  return {u32_at(bytes, at), u32_at(bytes, at + 4)};
}

Superblock decode_superblock(Bytes b, std::uint64_t at, std::uint8_t slot) {
  Superblock s;
  s.slot = slot;
  s.second_ordering_key = u32_at(b, at + 2);
  s.sequence_word = u32_at(b, at + 6);
  s.uncompressed_body_size = u32_at(b, at + 10);
  s.page_entries_in_body = u32_at(b, at + 14);
  s.rrv_bucket_size = u32_at(b, at + 26);
  s.structure_size = u32_at(b, at + 64);
  s.outside_page_count_plus_one = u32_at(b, at + 70);
  auto& w = s.display_words;
  w.u32_at_18 = u32_at(b, at + 18);
  w.u32_at_22 = u32_at(b, at + 22);
  w.u32_at_30 = u32_at(b, at + 30);
  w.u32_at_34 = u32_at(b, at + 34);
  w.u32_at_38 = u32_at(b, at + 38);
  w.u32_at_42 = u32_at(b, at + 42);
  w.u32_at_46 = u32_at(b, at + 46);
  w.u32_at_50 = u32_at(b, at + 50);
  w.u32_at_54 = u32_at(b, at + 54);
  w.u32_at_60 = u32_at(b, at + 60);
  w.u32_at_74 = u32_at(b, at + 74);
  w.u32_at_78 = u32_at(b, at + 78);
  w.u32_at_88 = u32_at(b, at + 88);
  w.u16_at_58 = u16_at(b, at + 58);
  w.u16_at_68 = u16_at(b, at + 68);
  w.u16_at_82 = u16_at(b, at + 82);
  w.u16_at_86 = u16_at(b, at + 86);
  return s;
}

// Newer first: the higher first key (low 24 bits of the sequence word), then the higher second key,
// then the later slot, so that a full tie goes to the later slot.
bool newer_than(const Superblock& a, const Superblock& b) {
  const auto key = [](const Superblock& s) {
    return std::tuple(s.sequence_word & 0x00FF'FFFFu, s.second_ordering_key, s.slot);
  };
  return key(a) > key(b);
}

NsfResult<std::vector<std::uint8_t>> read_body_of(const Database& db, const Superblock& copy) {
  const Bytes bytes = db.bytes();
  const SlotPair slot = superblock_slot(bytes, copy.slot);
  const std::uint64_t start = units_to_bytes(slot.position);
  const std::uint64_t size = copy.structure_size;
  if (size < superblock_header_bytes + structure_trailer_bytes + 4) {
    return base::fail(decompression_failed("superblock size too small to hold a compressed body"));
  }
  const std::uint64_t end = start + size - structure_trailer_bytes;
  if (end > bytes.size()) return base::fail(too_short(bytes.size(), end));
  return decompress_cx_stream(bytes.subspan(start + superblock_header_bytes, end - start - superblock_header_bytes),
                              copy.uncompressed_body_size);
}

// ---- bucket descriptor blocks --------------------------------------------------------------------

std::string name_text(Bytes area, std::uint64_t offset, std::uint64_t length) {
  if (!fits(area, offset, length)) return {};
  const Bytes text = area.subspan(offset, length);
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace

// ---- CX ----------------------------------------------------------------------------------------

NsfResult<std::vector<std::uint8_t>> decompress_cx_chunk(Bytes input, std::uint64_t limit) {
  std::vector<std::uint8_t> out;
  auto status = decode_cx_chunk_into(input, limit, out);
  if (!status.ok()) return base::fail(status.error());
  return out;
}

NsfResult<std::vector<std::uint8_t>> decompress_cx_stream(Bytes input, std::uint32_t declared_size) {
  std::vector<std::uint8_t> out;
  std::uint64_t p = 0;
  while (out.size() < declared_size) {
    const auto chunk_length = detail::read_u32(input, p);
    if (!chunk_length || *chunk_length == 0) break;
    const std::uint64_t chunk_end = p + 4 + *chunk_length;
    if (chunk_end > input.size()) return base::fail(too_short(input.size(), chunk_end));
    const std::size_t before = out.size();
    auto status = decode_cx_chunk_into(input.subspan(p + 4, *chunk_length), declared_size - before, out);
    if (!status.ok()) return base::fail(status.error());
    if (out.size() == before) break;
    p = chunk_end;
  }
  return out;
}

// ---- superblocks --------------------------------------------------------------------------------

NsfResult<std::vector<Superblock>> list_superblock_copies(const Database& db) {
  const Bytes bytes = db.bytes();
  if (bytes.size() < min_slot_table_bytes) return base::fail(too_short(bytes.size(), min_slot_table_bytes));
  std::vector<Superblock> copies;
  for (std::uint8_t slot = 0; slot < 4; ++slot) {
    const SlotPair pair = superblock_slot(bytes, slot);
    const std::uint64_t at = units_to_bytes(pair.position);
    if (pair.position == 0 || pair.size == 0 || !fits(bytes, at, superblock_header_bytes)) continue;
    if (!detail::has_signature(bytes, at, 0x0E, 0x00)) continue;
    copies.push_back(decode_superblock(bytes, at, slot));
  }
  return copies;
}

NsfResult<std::optional<Superblock>> select_newest_superblock(const Database& db) {
  auto copies = list_superblock_copies(db);
  if (!copies.ok()) return base::fail(copies.error());
  if (copies->empty()) return std::optional<Superblock>{};
  return std::optional<Superblock>{*std::max_element(
      copies->begin(), copies->end(), [](const Superblock& a, const Superblock& b) { return newer_than(b, a); })};
}

NsfResult<std::optional<SuperblockBody>> read_superblock_body(const Database& db) {
  auto copies = list_superblock_copies(db);
  if (!copies.ok()) return base::fail(copies.error());
  // An unreadable newest body falls back to the next older copy: the copies are whole, independent
  // images of the same metadata, so one damaged copy must not hide every note of the database.
  std::sort(copies->begin(), copies->end(), newer_than);
  SuperblockBody result;
  for (const Superblock& copy : *copies) {
    auto body = read_body_of(db, copy);
    if (body.ok()) {
      result.source = copy;
      result.bytes = std::move(*body);
      return std::optional<SuperblockBody>{std::move(result)};
    }
    result.unreadable_newer_copies.emplace_back(copy.slot, body.error());
  }
  if (result.unreadable_newer_copies.empty()) return std::optional<SuperblockBody>{};
  return base::fail(result.unreadable_newer_copies.front().second);
}

// ---- bucket descriptor blocks --------------------------------------------------------------------

NsfResult<BucketDescriptorBlock> read_legacy_bdb(Bytes bytes, std::uint64_t position, std::uint32_t size) {
  if (!fits(bytes, position, size) || size < 32) return base::fail(too_short(bytes.size(), position + size));
  const Bytes block = bytes.subspan(position, size);
  if (block[0] != 0x01 || block[1] != 0x00) {
    return base::fail(NsfError{NsfError::BadSubrecordSignature{bdb_kind, {0x01, 0x00}, {block[0], block[1]}}});
  }
  const std::uint64_t skipped = u16_at(block, 6);
  const std::uint64_t name_count = u16_at(block, 8);
  const std::uint64_t descriptor_count = u16_at(block, 10);
  const std::uint64_t in_use = u16_at(block, 12);
  const std::uint64_t entries_at = 32 + 8 * descriptor_count + 12 * skipped;
  const std::uint64_t texts_at = entries_at + 8 * name_count;
  const auto counts_wrong = [&] {
    if (in_use > size || in_use < texts_at) return true;
    if (name_count == 0) return false;
    const std::uint64_t last = entries_at + 8 * (name_count - 1);
    return texts_at + u16_at(block, last) + u16_at(block, last + 2) != in_use;
  };
  if (counts_wrong()) {
    return base::fail(decompression_failed("legacy bucket descriptor block counts do not account for its size"));
  }
  BucketDescriptorBlock out;
  out.descriptors.reserve(descriptor_count);
  for (std::uint64_t d = 0; d < descriptor_count; ++d) {
    const std::uint32_t word = u32_at(block, 32 + 8 * d);
    out.descriptors.push_back({word & ~1u, u32_at(block, 32 + 8 * d + 4), (word & 1u) != 0});
  }
  const Bytes texts = block.subspan(texts_at, in_use - texts_at);
  for (std::uint64_t n = 0; n < name_count; ++n) {
    const std::uint64_t entry = entries_at + 8 * n;
    out.names.push_back(name_text(texts, u16_at(block, entry), u16_at(block, entry + 2)));
    // The two type bytes are the little-endian type word: subtype first, then class.
    out.value_subtypes.push_back(block[entry + 4]);
    out.value_classes.push_back(block[entry + 5]);
  }
  return out;
}

NsfResult<BucketDescriptorBlock> read_compressed_bdb(Bytes bytes, std::uint64_t position, std::uint32_t size) {
  if (!fits(bytes, position, compressed_bdb_header_bytes)) {
    return base::fail(too_short(bytes.size(), position + compressed_bdb_header_bytes));
  }
  const Bytes head = bytes.subspan(position);
  if (head[0] != 0x01 || head[1] != 0x00) {
    return base::fail(NsfError{NsfError::BadSubrecordSignature{bdb_kind, {0x01, 0x00}, {head[0], head[1]}}});
  }
  const std::uint64_t structure_size = u32_at(head, 14);
  if (structure_size > size) return base::fail(too_short(size, structure_size));
  const std::uint16_t compression = u16_at(head, 4);
  if (compression != 1) return base::fail(NsfError{NsfError::CompressionUnsupported{bdb_kind, compression}});
  if (structure_size <= compressed_bdb_header_bytes + structure_trailer_bytes + 3) {
    return base::fail(decompression_failed("bucket descriptor block size too small to hold a compressed body"));
  }
  const std::uint64_t end = position + structure_size - structure_trailer_bytes;
  if (end > bytes.size()) return base::fail(too_short(bytes.size(), end));
  auto body = decompress_cx_stream(
      bytes.subspan(position + compressed_bdb_header_bytes, end - position - compressed_bdb_header_bytes),
      u32_at(head, 6));
  if (!body.ok()) return base::fail(body.error());
  const Bytes b(*body);
  const std::uint64_t stated_name_count = u32_at(head, 26);
  const std::uint64_t name_count = std::min(stated_name_count, max_item_names);
  const std::uint64_t text_length = u32_at(head, 34);
  const std::uint64_t descriptor_count = u32_at(head, 38);
  if (b.size() < 8 * descriptor_count) return base::fail(too_short(b.size(), 8 * descriptor_count));

  BucketDescriptorBlock out;
  out.sequence = u32_at(head, 10);
  out.descriptors.reserve(descriptor_count);
  for (std::uint64_t d = 0; d < descriptor_count; ++d) {
    const std::uint32_t word = u32_at(b, 8 * d);
    out.descriptors.push_back({units_to_bytes(word & ~1u), u32_at(b, 8 * d + 4), (word & 1u) != 0});
  }
  // The name texts are the S bytes after the u32 that follows the name entries (S is the u32 at 34).
  const std::uint64_t entries_at = 8 * descriptor_count;
  const std::uint64_t texts_at = entries_at + 10 * stated_name_count + 4;
  const std::uint64_t texts_end = std::min<std::uint64_t>(texts_at + text_length, b.size());
  const Bytes texts = texts_at <= texts_end ? b.subspan(texts_at, texts_end - texts_at) : Bytes{};
  for (std::uint64_t n = 0; n < name_count; ++n) {
    const std::uint64_t entry = entries_at + 10 * n;
    if (!fits(b, entry, 10)) {
      out.names.emplace_back();
      out.value_subtypes.push_back(0);
      out.value_classes.push_back(0);
      continue;
    }
    out.names.push_back(name_text(texts, u32_at(b, entry), u16_at(b, entry + 4)));
    out.value_subtypes.push_back(b[entry + 6]);
    out.value_classes.push_back(b[entry + 7]);
  }
  return out;
}

NsfResult<std::optional<BucketDescriptorBlock>> read_bucket_descriptor_block(const Database& db) {
  const Bytes bytes = db.bytes();
  const FileHeader& header = db.header();
  if (!db.ods().uses_newer_layouts()) {
    if (header.bucket_descriptor_block_position == 0) return std::optional<BucketDescriptorBlock>{};
    auto block = read_legacy_bdb(bytes, header.bucket_descriptor_block_position, header.bucket_descriptor_block_size);
    if (!block.ok()) return std::optional<BucketDescriptorBlock>{};
    return std::optional<BucketDescriptorBlock>{std::move(*block)};
  }
  if (bytes.size() < min_slot_table_bytes) return base::fail(too_short(bytes.size(), min_slot_table_bytes));
  const auto read_copy = [&](std::uint64_t slot_at) -> std::optional<BucketDescriptorBlock> {
    const std::uint32_t size = u32_at(bytes, slot_at);
    const std::uint32_t position = u32_at(bytes, slot_at + 4);
    if (size == 0 || position == 0) return std::nullopt;
    auto block = read_compressed_bdb(bytes, units_to_bytes(position), size);
    if (!block.ok()) return std::nullopt;
    return std::move(*block);
  };
  auto a = read_copy(624);
  auto b = read_copy(632);
  if (a && b) return b->sequence > a->sequence ? std::move(b) : std::move(a);
  return a ? std::move(a) : std::move(b);
}

}  // namespace nsf
