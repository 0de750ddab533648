#include "shared/zip/inflate64.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using shared::zip::Inflate64;

// Writes a deflate bit stream: plain values least significant bit first, Huffman codes most
// significant bit first, with the fixed codes of block type 1.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) push((code >> i) & 1);
  }
  void fixed_symbol(int sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  void fixed_distance(int sym) { code(sym, 5); }
  std::string take() { return bytes_; }

 private:
  void push(unsigned bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  int used_ = 0;
};

// Feeds `stream` in pieces of `piece` bytes and reads the output in pieces of `out_piece` bytes.
base::Result<std::string> inflate64(const std::string& stream, std::size_t piece = 1 << 16,
                                    std::size_t out_piece = 1 << 16) {
  std::size_t pos = 0;
  Inflate64 inflater([&]() -> base::Result<std::span<const std::byte>> {
    const std::size_t n = std::min(piece, stream.size() - pos);
    auto span = std::as_bytes(std::span(stream.data() + pos, n));
    pos += n;
    return span;
  });
  std::string out;
  std::vector<std::byte> buffer(out_piece);
  for (;;) {
    auto n = inflater.decode(buffer);
    if (!n.ok()) return base::fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

struct Match {
  int length_symbol;
  std::uint32_t length_extra;
  int extra_bits;
  int distance_symbol;
  std::uint32_t distance_extra;
  int distance_bits;
  std::size_t length;
  std::size_t distance;
};

TEST(Inflate64, LongLengthCodeAndFarDistanceCodes) {
  // Seven literals, two matches of 60,003 bytes through length code 285 (base 3, 16 extra bits),
  // then matches at distance 65,536 (code 31) and 40,000 (code 30), past the 64 KiB window wrap.
  const std::vector<Match> matches = {
      {285, 60000, 16, 4, 1, 1, 60003, 6},   // distance 6 (code 4: base 5, 1 extra bit)
      {285, 60000, 16, 5, 1, 1, 60003, 8},   // distance 8 (code 5: base 7, 1 extra bit)
      {266, 0, 1, 31, 16383, 14, 13, 65536}, // length 13 (code 266: base 13, 1 extra bit)
      {259, 0, 0, 30, 7231, 14, 5, 40000},
  };
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  std::string expected = "abcdefg";
  for (char c : expected) w.fixed_symbol(static_cast<unsigned char>(c));
  for (const auto& m : matches) {
    w.fixed_symbol(m.length_symbol);
    w.bits(m.length_extra, m.extra_bits);
    w.fixed_distance(m.distance_symbol);
    w.bits(m.distance_extra, m.distance_bits);
    for (std::size_t i = 0; i < m.length; ++i) expected.push_back(expected[expected.size() - m.distance]);
  }
  w.fixed_symbol(256);
  const std::string stream = w.take();

  auto whole = inflate64(stream);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, expected);
  // Byte-sized input and odd output pieces give the same bytes.
  auto pieces = inflate64(stream, 1, 777);
  ASSERT_TRUE(pieces.ok()) << pieces.error();
  EXPECT_EQ(*pieces, expected);
}

TEST(Inflate64, DecodesDeflateStreamsWithoutDeflate64Codes) {
  // Dynamic and stored blocks share their layout with deflate: zlib's output of text whose
  // matches stay short and near decodes the same.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + ": value " + std::to_string(i) + "\n";
  for (const int level : {0, 1, 9}) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string stream(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    auto out = inflate64(stream, 4093, 1000);
    ASSERT_TRUE(out.ok()) << "level " << level << ": " << out.error();
    EXPECT_EQ(*out, text) << "level " << level;
  }
}

TEST(Inflate64, CorruptStreamsAreErrors) {
  BitWriter reserved;
  reserved.bits(1, 1);
  reserved.bits(3, 2);

  BitWriter too_far;  // one literal, then a match 5 bytes back
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_symbol('x');
  too_far.fixed_symbol(257);
  too_far.fixed_distance(4);
  too_far.bits(0, 1);
  too_far.fixed_symbol(256);

  BitWriter stored_check;  // stored block whose length and its complement disagree
  stored_check.bits(1, 1);
  stored_check.bits(0, 2);
  stored_check.bits(0, 5);
  stored_check.bits(3, 16);
  stored_check.bits(3, 16);

  BitWriter no_end;  // a block that is not final and nothing after it
  no_end.bits(0, 1);
  no_end.bits(1, 2);
  no_end.fixed_symbol('x');
  no_end.fixed_symbol(256);

  const struct {
    const char* name;
    std::string stream;
    const char* error;
  } cases[] = {
      {"reserved block type", reserved.take(), "reserved block type"},
      {"distance before the data", too_far.take(), "distance reaches before the start"},
      {"stored length check", stored_check.take(), "stored block length check failed"},
      {"stream without a final block", no_end.take(), "ends early"},
      {"empty input", "", "ends early"},
  };
  for (const auto& c : cases) {
    auto out = inflate64(c.stream);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_NE(out.error().find(c.error), std::string::npos) << c.name << ": " << out.error();
  }
}

}  // namespace
