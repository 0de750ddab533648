#pragma once
// Minimal PE images for tests: headers, one code section, no certificate table.

#include <cstdint>
#include <vector>

namespace test_support {

enum class PeKind { Pe32, Pe32Plus };

// A 1,024-byte image: 512 bytes of headers and one 512-byte ".text" section whose first byte is
// a return instruction. Valid enough for signing tools and loaders' header checks.
std::vector<std::uint8_t> make_tiny_pe(PeKind kind);

// Offset of the certificate table directory entry (file offset, 8 bytes) in make_tiny_pe's image.
std::size_t tiny_pe_certificate_entry_offset(PeKind kind);

}  // namespace test_support
