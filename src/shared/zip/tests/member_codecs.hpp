#pragma once
// Compressors for test members of every method the reader decodes, and a builder of one-member
// and many-member archives from them, for the methods our writer does not produce.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shared/zip/crc32.hpp"
#include "support/zip_builder.hpp"

namespace zip_test {

inline std::uint32_t crc_of(const std::string& data) { return shared::zip::crc32(std::as_bytes(std::span(data))); }

inline std::string deflate_raw(const std::string& data, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string bzip2(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                               0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

inline std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(pos);
  return out;
}

// ZIP method 14: version 2 bytes, properties size 2 bytes, the 5 property bytes, raw LZMA1 data,
// with the end marker (flag bit 1) or without.
inline std::string zip_lzma(const std::string& data, bool end_marker) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  if (lzma_properties_encode(&filters[0], properties) != LZMA_OK) throw std::runtime_error("lzma properties");
  std::string out = std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5);
  std::string body(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(body.data()), &pos, body.size()) != LZMA_OK) {
    throw std::runtime_error("lzma");
  }
  body.resize(pos);
  return out + body;
}

inline std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// One member of `method` holding `data`, compressed here; the UTF-8 flag is set.
inline test_support::RawZipEntry member(std::string name, std::uint16_t method, const std::string& data) {
  test_support::RawZipEntry e;
  e.name = std::move(name);
  e.method = method;
  e.crc32 = crc_of(data);
  e.uncompressed_size = data.size();
  switch (method) {
    case 0: e.data = data; break;
    case 8: e.data = deflate_raw(data); break;
    case 12: e.data = bzip2(data); break;
    case 14: e.data = zip_lzma(data, true); e.flags |= 1u << 1; break;
    case 93: e.data = zstd(data); break;
    case 95: e.data = xz(data); break;
    default: throw std::runtime_error("no compressor for this method");
  }
  return e;
}

// Text with short repeats and a stretch of pseudo-random bytes: every codec has work to do.
inline std::string sample_bytes(std::size_t size, unsigned seed = 1) {
  std::string s;
  s.reserve(size);
  std::uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 3 == 0) {
      s += "record " + std::to_string(x % 1000) + "; ";
    } else {
      s.push_back(static_cast<char>(x >> 24));
    }
  }
  s.resize(size);
  return s;
}

}  // namespace zip_test
