#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nsf/bdb.hpp"
#include "support/cx_encoder.hpp"

namespace {

using nsf::NsfError;
using test_support::CxWriter;

const char* detail_of(const nsf::NsfResult<std::vector<std::uint8_t>>& r) {
  if (r.ok()) return "ok";
  const auto* d = r.error().as<NsfError::DecompressionFailed>();
  return d != nullptr ? d->detail : "other error";
}

TEST(CxChunk, BackReferenceMayOverlapWhatItWrites) {
  CxWriter w;
  w.literal('a');
  w.back_reference(5, 1);
  w.end_marker();
  auto out = nsf::decompress_cx_chunk(w.finish(), 100);
  ASSERT_TRUE(out.ok()) << detail_of(out);
  EXPECT_EQ(std::string(out->begin(), out->end()), "aaaaaa");
}

TEST(CxChunk, LongDistancesAndLengthsDecode) {
  std::vector<std::uint8_t> data(70'000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < 1'000; ++i) data[i] = static_cast<std::uint8_t>(rng());
  // Repeats 60,000 bytes back and runs of the longest back-references.
  for (std::size_t i = 1'000; i < data.size(); ++i) data[i] = i >= 61'000 ? data[i - 60'000] : static_cast<std::uint8_t>(i % 7);
  const auto packed = test_support::cx_compress_chunk(data);
  auto out = nsf::decompress_cx_chunk(packed, data.size());
  ASSERT_TRUE(out.ok()) << detail_of(out);
  EXPECT_EQ(*out, data);
  EXPECT_LT(packed.size(), data.size() / 4);
}

TEST(CxChunk, EndsCleanlyAtAByteBoundaryOrAtTheEndMarker) {
  CxWriter exact;  // 3 + 9 + 9 + 3 bits would not end on a boundary; 3 + 9 * 5 = 48 does
  for (char c : std::string("hello")) exact.literal(static_cast<std::uint8_t>(c));
  ASSERT_EQ(exact.bit_count() % 8, 0u);
  auto out = nsf::decompress_cx_chunk(exact.finish(), 10);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::string(out->begin(), out->end()), "hello");

  CxWriter marked;
  marked.literal('x');
  marked.end_marker();
  marked.literal('y');  // after the end marker: never read
  out = nsf::decompress_cx_chunk(marked.finish(), 10);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::string(out->begin(), out->end()), "x");
}

TEST(CxChunk, Failures) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> input;
    std::uint64_t limit;
    const char* detail;
  };
  CxWriter padded;  // 12 bits used: the 4 unused zero bits start a literal
  padded.literal('a');
  CxWriter before_start;
  before_start.literal('a');
  before_start.back_reference(2, 2);
  CxWriter zero_distance;
  zero_distance.literal('a');
  zero_distance.back_reference(3, 0);
  CxWriter too_long;
  too_long.literal('a');
  too_long.back_reference(4, 1);
  too_long.end_marker();
  CxWriter literal_over;
  literal_over.literal('a');
  literal_over.literal('b');
  literal_over.end_marker();
  const Case cases[] = {
      {"empty input", {}, 10, "empty compressed stream"},
      {"unused bits begin a literal", padded.finish(), 10, "compressed stream truncated mid-token"},
      {"distance beyond the output", before_start.finish(), 10, "back-reference offset points before start of output"},
      {"distance zero", zero_distance.finish(), 10, "back-reference offset points before start of output"},
      {"back-reference past the limit", too_long.finish(), 4, "back-reference would exceed declared uncompressed size"},
      {"literal past the limit", literal_over.finish(), 1, "output exceeded declared uncompressed size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(detail_of(nsf::decompress_cx_chunk(c.input, c.limit)), c.detail);
  }
}

TEST(CxChunk, MethodsBelowFourAreUnsupported) {
  for (std::uint8_t method = 0; method < 4; ++method) {
    const std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(0xF8 | method), 0xFF};
    auto out = nsf::decompress_cx_chunk(input, 10);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), (NsfError{NsfError::CompressionUnsupported{"CX stream", method}}));
  }
}

TEST(CxStream, ChunksAreJoinedAndTheDeclaredSizeLimitsTheOutput) {
  std::vector<std::uint8_t> data(50'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  const auto stream = test_support::cx_compress_stream(data, 4096);
  auto whole = nsf::decompress_cx_stream(stream, static_cast<std::uint32_t>(data.size()));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, data);
  // A declared size larger than the data: the output is shorter, not an error.
  auto larger = nsf::decompress_cx_stream(stream, 80'000);
  ASSERT_TRUE(larger.ok());
  EXPECT_EQ(larger->size(), data.size());
  auto none = nsf::decompress_cx_stream(stream, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CxStream, ChunkLengthBeyondTheInputIsTooShort) {
  auto stream = test_support::cx_compress_stream(std::vector<std::uint8_t>(100, 7));
  stream.pop_back();
  auto out = nsf::decompress_cx_stream(stream, 100);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), (NsfError{NsfError::TooShort{stream.size(), stream.size() + 1}}));
}

TEST(CxStream, ZeroLengthChunkEndsTheStream) {
  auto first = test_support::cx_compress_stream(std::vector<std::uint8_t>(10, 1));
  std::vector<std::uint8_t> stream = first;
  stream.insert(stream.end(), {0, 0, 0, 0});
  const auto second = test_support::cx_compress_stream(std::vector<std::uint8_t>(10, 2));
  stream.insert(stream.end(), second.begin(), second.end());
  auto out = nsf::decompress_cx_stream(stream, 20);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, std::vector<std::uint8_t>(10, 1));
}

}  // namespace
