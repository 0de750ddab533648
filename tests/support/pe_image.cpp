#include "support/pe_image.hpp"

#include <cstring>

namespace test_support {
namespace {

constexpr std::size_t kNtHeaders = 0x40;
constexpr std::size_t kOptionalHeader = kNtHeaders + 24;

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t optional_header_size(PeKind kind) { return kind == PeKind::Pe32 ? 0xE0 : 0xF0; }
std::size_t data_directories(PeKind kind) { return kOptionalHeader + (kind == PeKind::Pe32 ? 96 : 112); }

}  // namespace

std::size_t tiny_pe_certificate_entry_offset(PeKind kind) { return data_directories(kind) + 4 * 8; }

std::vector<std::uint8_t> make_tiny_pe(PeKind kind) {
  std::vector<std::uint8_t> b(0x400, 0);
  const bool plus = kind == PeKind::Pe32Plus;
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, kNtHeaders);
  std::memcpy(&b[kNtHeaders], "PE\0\0", 4);
  put16(b, kNtHeaders + 4, plus ? 0x8664 : 0x014C);  // machine
  put16(b, kNtHeaders + 6, 1);                        // sections
  put16(b, kNtHeaders + 20, static_cast<std::uint16_t>(optional_header_size(kind)));
  put16(b, kNtHeaders + 22, plus ? 0x0022 : 0x0102);  // executable image
  const std::size_t o = kOptionalHeader;
  put16(b, o, plus ? 0x20B : 0x10B);
  b[o + 2] = 14;               // linker version
  put32(b, o + 4, 0x200);      // size of code
  put32(b, o + 16, 0x1000);    // entry point
  put32(b, o + 20, 0x1000);    // base of code
  if (plus) {
    put64(b, o + 24, 0x140000000);
  } else {
    put32(b, o + 24, 0x2000);  // base of data
    put32(b, o + 28, 0x400000);
  }
  put32(b, o + 32, 0x1000);    // section alignment
  put32(b, o + 36, 0x200);     // file alignment
  put16(b, o + 40, 6);         // operating system version
  put16(b, o + 48, 6);         // subsystem version
  put32(b, o + 56, 0x2000);    // size of image
  put32(b, o + 60, 0x200);     // size of headers
  put16(b, o + 68, 3);         // console subsystem
  const std::size_t stack = o + 72;
  if (plus) {
    put64(b, stack, 0x100000);
    put64(b, stack + 8, 0x1000);
    put64(b, stack + 16, 0x100000);
    put64(b, stack + 24, 0x1000);
    put32(b, stack + 36, 16);  // directories
  } else {
    put32(b, stack, 0x100000);
    put32(b, stack + 4, 0x1000);
    put32(b, stack + 8, 0x100000);
    put32(b, stack + 12, 0x1000);
    put32(b, stack + 20, 16);
  }
  const std::size_t section = kOptionalHeader + optional_header_size(kind);
  std::memcpy(&b[section], ".text", 5);
  put32(b, section + 8, 0x10);         // virtual size
  put32(b, section + 12, 0x1000);      // virtual address
  put32(b, section + 16, 0x200);       // raw size
  put32(b, section + 20, 0x200);       // raw offset
  put32(b, section + 36, 0x60000020);  // code, execute, read
  b[0x200] = 0xC3;
  return b;
}

}  // namespace test_support
