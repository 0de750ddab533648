#pragma once
// The 564-byte Unicode PST header with its embedded ROOT. PstHeader holds only the fields that
// vary; the writer supplies the constants and both CRCs, the reader checks them.

#include <array>
#include <cstdint>

#include "pst/ndb/read_write.hpp"

namespace pst {

enum class AmapStatus : std::uint8_t { Invalid = 0, Valid1 = 1, Valid2 = 2 };
enum class CryptMethod : std::uint8_t { None = 0, Permute = 1, Cyclic = 2 };

struct BlockRef {
  std::uint64_t bid = 0;
  std::uint64_t ib = 0;
  bool operator==(const BlockRef&) const = default;
};

struct PstRoot {
  std::uint32_t reserved = 0;  // dwReserved
  std::uint64_t file_eof = 0;  // ibFileEof
  std::uint64_t amap_last = 0;  // ibAMapLast
  std::uint64_t amap_free = 0;  // cbAMapFree
  std::uint64_t pmap_free = 0;  // cbPMapFree
  BlockRef node_btree;          // BREFNBT
  BlockRef block_btree;         // BREFBBT
  AmapStatus amap_valid = AmapStatus::Invalid;  // fAMapValid
  std::uint8_t reserved_byte = 0;   // bReserved
  std::uint16_t reserved_word = 0;  // wReserved
  bool operator==(const PstRoot&) const = default;
};

struct PstHeader {
  std::array<std::uint32_t, 32> next_node_index{};  // rgnid
  std::array<std::uint8_t, 128> free_map{};         // rgbFM
  std::array<std::uint8_t, 128> free_page_map{};    // rgbFP
  std::uint64_t next_page_bid = 0;                  // bidNextP
  std::uint64_t next_block_bid = 0;                 // bidNextB
  std::uint64_t unused_bid = 0;                     // bidUnused
  std::uint64_t unused = 0;                         // qwUnused
  std::uint32_t unique = 0;                         // dwUnique
  std::uint32_t reserved1 = 0;                      // dwReserved1
  std::uint32_t reserved2 = 0;                      // dwReserved2
  PstRoot root;
  CryptMethod crypt_method = CryptMethod::None;     // bCryptMethod
  std::array<std::uint8_t, 36> trailing_reserved{}; // rgbReserved2, bReserved, rgbReserved3
  bool operator==(const PstHeader&) const = default;
};

inline constexpr std::size_t kHeaderSize = 564;

// Writes the header at the sink's position as five writes: magic, dwCRCPartial, the 516 bytes
// from wMagicClient to bidNextB, dwCRCFull, the 36 trailing bytes.
IoStatus write_pst_header(const PstHeader& header, ByteSink& sink);

// Reads 564 bytes from the source's position and checks them in file order.
IoResult<PstHeader> read_pst_header(ByteSource& source);

}  // namespace pst
