#include "pst/ndb/header.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pst/crc.hpp"
#include "pst/diagnostics.hpp"

namespace pst {
namespace {

// Offsets within the 516-byte block that starts at file offset 8 (wMagicClient).
constexpr std::size_t kBlockSize = 516;
constexpr std::size_t kPartialCrcLength = 471;  // file bytes 8..478
constexpr std::uint16_t kMagicClient = 0x4D53;
constexpr std::uint16_t kUnicodeVersion = 23;
constexpr std::uint16_t kClientVersion = 19;
constexpr std::uint8_t kPlatform = 1;
constexpr std::uint8_t kSentinel = 0x80;
constexpr std::array<std::uint8_t, 4> kMagic{'!', 'B', 'D', 'N'};

constexpr std::size_t at(std::size_t file_offset) { return file_offset - 8; }

std::array<std::uint8_t, kBlockSize> encode_block(const PstHeader& h) {
  std::array<std::uint8_t, kBlockSize> b{};
  std::span<std::uint8_t> s(b);
  store_u16(s, at(8), kMagicClient);
  store_u16(s, at(10), kUnicodeVersion);
  store_u16(s, at(12), kClientVersion);
  b[at(14)] = kPlatform;
  b[at(15)] = kPlatform;
  store_u32(s, at(16), h.reserved1);
  store_u32(s, at(20), h.reserved2);
  store_u64(s, at(24), h.unused_bid);
  store_u64(s, at(32), h.next_page_bid);
  store_u32(s, at(40), h.unique);
  for (std::size_t i = 0; i < 32; ++i) store_u32(s, at(44) + 4 * i, h.next_node_index[i]);
  store_u64(s, at(172), h.unused);
  store_u32(s, at(180), h.root.reserved);
  store_u64(s, at(184), h.root.file_eof);
  store_u64(s, at(192), h.root.amap_last);
  store_u64(s, at(200), h.root.amap_free);
  store_u64(s, at(208), h.root.pmap_free);
  store_u64(s, at(216), h.root.node_btree.bid);
  store_u64(s, at(224), h.root.node_btree.ib);
  store_u64(s, at(232), h.root.block_btree.bid);
  store_u64(s, at(240), h.root.block_btree.ib);
  b[at(248)] = static_cast<std::uint8_t>(h.root.amap_valid);
  b[at(249)] = h.root.reserved_byte;
  store_u16(s, at(250), h.root.reserved_word);
  store_u32(s, at(252), 0);  // dwAlign
  std::copy(h.free_map.begin(), h.free_map.end(), b.begin() + at(256));
  std::copy(h.free_page_map.begin(), h.free_page_map.end(), b.begin() + at(384));
  b[at(512)] = kSentinel;
  b[at(513)] = static_cast<std::uint8_t>(h.crypt_method);
  store_u16(s, at(514), 0);  // rgbReserved
  store_u64(s, at(516), h.next_block_bid);
  return b;
}

void warn_platform(const char* field, std::uint8_t value) {
  emit_diagnostic({DiagnosticKind::Event, DiagnosticLevel::Warning, "PstNonstandardPlatform",
                   fmt::format("nonstandard {} 0x{:02X} (spec: 0x01); reading anyway", field, value),
                   {{"field", field}, {"value", fmt::format("0x{:02X}", value)}}});
}

IoError header_error(NdbErrorCode code, std::uint64_t value) { return to_io_error(NdbError{code, value, 0}); }

}  // namespace

IoStatus write_pst_header(const PstHeader& header, ByteSink& sink) {
  const auto block = encode_block(header);
  const std::span<const std::uint8_t> whole(block);
  std::array<std::uint8_t, 4> partial{};
  std::array<std::uint8_t, 4> full{};
  store_u32(partial, 0, compute_pst_crc(0, whole.first(kPartialCrcLength)));
  store_u32(full, 0, compute_pst_crc(0, whole));
  const std::span<const std::uint8_t> pieces[] = {kMagic, partial, whole, full, header.trailing_reserved};
  for (const auto& piece : pieces) {
    if (auto written = sink.write(piece); !written.ok()) return written;
  }
  return base::Done{};
}

IoResult<PstHeader> read_pst_header(ByteSource& source) {
  std::array<std::uint8_t, 4> magic{};
  if (auto r = read_exact(source, magic); !r.ok()) return base::fail(r.take_error());
  if (magic != kMagic) return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderMagicValue, load_u32(magic, 0)));

  std::array<std::uint8_t, 4> crc_bytes{};
  std::array<std::uint8_t, kBlockSize> block{};
  const std::span<std::uint8_t> b(block);
  if (auto r = read_exact(source, crc_bytes); !r.ok()) return base::fail(r.take_error());
  if (auto r = read_exact(source, b.first(kPartialCrcLength)); !r.ok()) return base::fail(r.take_error());
  const std::uint32_t partial_crc = load_u32(crc_bytes, 0);
  if (compute_pst_crc(0, b.first(kPartialCrcLength)) != partial_crc) {
    return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderPartialCrc, partial_crc));
  }
  if (const auto v = load_u16(b, at(8)); v != kMagicClient) {
    return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderMagicClientValue, v));
  }
  const auto version = load_u16(b, at(10));
  if (version == 14 || version == 15) return base::fail(header_error(NdbErrorCode::AnsiPstVersion, 0x000F));
  if (version != kUnicodeVersion) return base::fail(header_error(NdbErrorCode::InvalidNdbVersion, version));

  std::array<std::uint8_t, 4> full_crc_bytes{};
  if (auto r = read_exact(source, b.subspan(kPartialCrcLength)); !r.ok()) return base::fail(r.take_error());
  if (auto r = read_exact(source, full_crc_bytes); !r.ok()) return base::fail(r.take_error());
  const std::uint32_t full_crc = load_u32(full_crc_bytes, 0);
  if (compute_pst_crc(0, b) != full_crc) return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderFullCrc, full_crc));
  if (const auto v = load_u16(b, at(12)); v != kClientVersion) {
    return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderClientVersion, v));
  }
  if (b[at(14)] != kPlatform) warn_platform("bPlatformCreate", b[at(14)]);
  if (b[at(15)] != kPlatform) warn_platform("bPlatformAccess", b[at(15)]);

  PstHeader h;
  h.reserved1 = load_u32(b, at(16));
  h.reserved2 = load_u32(b, at(20));
  h.unused_bid = load_u64(b, at(24));
  h.next_page_bid = load_u64(b, at(32));
  h.unique = load_u32(b, at(40));
  for (std::size_t i = 0; i < 32; ++i) h.next_node_index[i] = load_u32(b, at(44) + 4 * i);
  h.unused = load_u64(b, at(172));
  h.root.reserved = load_u32(b, at(180));
  h.root.file_eof = load_u64(b, at(184));
  h.root.amap_last = load_u64(b, at(192));
  h.root.amap_free = load_u64(b, at(200));
  h.root.pmap_free = load_u64(b, at(208));
  h.root.node_btree = {load_u64(b, at(216)), load_u64(b, at(224))};
  h.root.block_btree = {load_u64(b, at(232)), load_u64(b, at(240))};
  const std::uint8_t amap = b[at(248)];
  h.root.amap_valid = (amap == 1 || amap == 2) ? static_cast<AmapStatus>(amap) : AmapStatus::Invalid;
  h.root.reserved_byte = b[at(249)];
  h.root.reserved_word = load_u16(b, at(250));
  if (const auto v = load_u32(b, at(252)); v != 0) return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderAlignValue, v));
  std::copy_n(block.begin() + at(256), 128, h.free_map.begin());
  std::copy_n(block.begin() + at(384), 128, h.free_page_map.begin());
  if (const auto v = b[at(512)]; v != kSentinel) return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderSentinelValue, v));
  if (const auto v = b[at(513)]; v > 2) return base::fail(header_error(NdbErrorCode::InvalidNdbCryptMethod, v));
  h.crypt_method = static_cast<CryptMethod>(b[at(513)]);
  if (const auto v = load_u16(b, at(514)); v != 0) return base::fail(header_error(NdbErrorCode::InvalidNdbHeaderReservedValue, v));
  h.next_block_bid = load_u64(b, at(516));
  if (auto r = read_exact(source, h.trailing_reserved); !r.ok()) return base::fail(r.take_error());
  return h;
}

}  // namespace pst
