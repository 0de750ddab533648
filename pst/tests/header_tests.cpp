#include <gtest/gtest.h>

#include <vector>

#include "pst/crc.hpp"
#include "pst/diagnostics.hpp"
#include "pst/ndb/header.hpp"
#include "support/pst_diagnostics.hpp"

namespace {

using pst::NdbErrorCode;

pst::PstHeader sample_header() {
  pst::PstHeader h;
  for (std::size_t i = 0; i < h.next_node_index.size(); ++i) h.next_node_index[i] = 0x400 + static_cast<std::uint32_t>(i);
  h.free_map.fill(0x11);
  h.free_page_map.fill(0xFF);
  h.next_page_bid = 0x123400;
  h.next_block_bid = 0x5678;
  h.unused_bid = 3;
  h.unused = 4;
  h.unique = 0x99;
  h.reserved1 = 5;
  h.reserved2 = 6;
  h.root = {7, 0x123400, 0x4400, 0x1000, 0, {0x8000, 0x8000}, {0x8200, 0x8200}, pst::AmapStatus::Valid2, 8, 9};
  h.crypt_method = pst::CryptMethod::Permute;
  h.trailing_reserved[0] = 0xAB;
  h.trailing_reserved[35] = 0xCD;
  return h;
}

std::vector<std::uint8_t> encode(const pst::PstHeader& header) {
  std::vector<std::uint8_t> bytes;
  pst::MemorySink sink(bytes);
  EXPECT_TRUE(pst::write_pst_header(header, sink).ok());
  return bytes;
}

pst::IoResult<pst::PstHeader> decode(const std::vector<std::uint8_t>& bytes) {
  pst::MemorySource source(bytes);
  return pst::read_pst_header(source);
}

// Recomputes both CRCs so that a changed field reaches its own check.
void reseal(std::vector<std::uint8_t>& bytes) {
  const std::span<const std::uint8_t> block(bytes.data() + 8, 516);
  pst::store_u32(bytes, 4, pst::compute_pst_crc(0, block.first(471)));
  pst::store_u32(bytes, 524, pst::compute_pst_crc(0, block));
}

TEST(PstHeader, WrittenHeaderReadsBackFieldForField) {
  const auto header = sample_header();
  const auto bytes = encode(header);
  ASSERT_EQ(bytes.size(), pst::kHeaderSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "!BDN");
  EXPECT_EQ(pst::load_u16(bytes, 10), 23);
  EXPECT_EQ(bytes[512], 0x80);
  auto read = decode(bytes);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(*read, header);
}

TEST(PstHeader, FlippedBitIsCaughtByTheCrcThatCoversIt) {
  const auto clean = encode(sample_header());
  struct Case {
    std::size_t offset;
    NdbErrorCode code;
  };
  const Case cases[] = {
      {8, NdbErrorCode::InvalidNdbHeaderPartialCrc},   {200, NdbErrorCode::InvalidNdbHeaderPartialCrc},
      {478, NdbErrorCode::InvalidNdbHeaderPartialCrc}, {479, NdbErrorCode::InvalidNdbHeaderFullCrc},
      {516, NdbErrorCode::InvalidNdbHeaderFullCrc},    {523, NdbErrorCode::InvalidNdbHeaderFullCrc},
  };
  for (const auto& c : cases) {
    auto bytes = clean;
    bytes[c.offset] ^= 0x04;
    auto read = decode(bytes);
    ASSERT_FALSE(read.ok()) << c.offset;
    ASSERT_TRUE(read.error().ndb) << c.offset;
    EXPECT_EQ(read.error().ndb->code, c.code) << c.offset;
    EXPECT_EQ(read.error().kind, pst::IoErrorKind::InvalidData);
  }
  auto trailing = clean;
  trailing[540] ^= 0x04;  // the 36 trailing bytes are kept unchecked
  EXPECT_TRUE(decode(trailing).ok());
}

TEST(PstHeader, EachFixedFieldIsCheckedWithItsStoredValue) {
  struct Case {
    std::size_t offset;
    std::vector<std::uint8_t> value;
    NdbErrorCode code;
    const char* text;
  };
  const Case cases[] = {
      {0, {'!', 'B', 'D', 'M'}, NdbErrorCode::InvalidNdbHeaderMagicValue, "Invalid HEADER dwMagic: 0x4D444221"},
      {8, {0x53, 0x4E}, NdbErrorCode::InvalidNdbHeaderMagicClientValue, "Invalid HEADER wMagicClient: 0x4E53"},
      {10, {14, 0}, NdbErrorCode::AnsiPstVersion, "ANSI PST version: 0x000F"},
      {10, {15, 0}, NdbErrorCode::AnsiPstVersion, "ANSI PST version: 0x000F"},
      {10, {36, 0}, NdbErrorCode::InvalidNdbVersion, "Invalid HEADER wVer: 0x0024"},
      {12, {20, 0}, NdbErrorCode::InvalidNdbHeaderClientVersion, "Invalid HEADER wVerClient: 0x0014"},
      {252, {1, 0, 0, 0}, NdbErrorCode::InvalidNdbHeaderAlignValue, "Invalid HEADER dwAlign: 0x00000001"},
      {512, {0x7F}, NdbErrorCode::InvalidNdbHeaderSentinelValue, "Invalid HEADER bSentinel: 0x7F"},
      {513, {3}, NdbErrorCode::InvalidNdbCryptMethod, "Invalid HEADER bCryptMethod: 0x03"},
      {514, {0, 1}, NdbErrorCode::InvalidNdbHeaderReservedValue, "Invalid HEADER rgbReserved: 0x0100"},
  };
  const auto clean = encode(sample_header());
  for (const auto& c : cases) {
    auto bytes = clean;
    std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    reseal(bytes);
    auto read = decode(bytes);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().ndb->code, c.code);
    EXPECT_EQ(read.error().text, c.text);
  }
}

TEST(PstHeader, LenientFieldsReadWithoutError) {
  auto bytes = encode(sample_header());
  bytes[14] = 2;     // bPlatformCreate
  bytes[248] = 7;    // fAMapValid
  reseal(bytes);
  test_support::DiagnosticRecorder recorder;
  auto read = decode(bytes);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->root.amap_valid, pst::AmapStatus::Invalid);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].level, pst::DiagnosticLevel::Warning);
  EXPECT_EQ(recorder.events[0].message, "nonstandard bPlatformCreate 0x02 (spec: 0x01); reading anyway");
}

TEST(PstHeader, ShortSourceGivesTheStreamsEndOfFileError) {
  auto bytes = encode(sample_header());
  bytes.resize(100);
  auto read = decode(bytes);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, pst::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(read.error().text, "failed to fill whole buffer");
}

// A sink whose n-th write fails.
class FailingSink final : public pst::ByteSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  pst::IoStatus write(std::span<const std::uint8_t> bytes) override {
    sizes.push_back(bytes.size());
    if (static_cast<int>(sizes.size()) == fail_at_) return base::fail(pst::os_io_error(ENOSPC));
    return base::Done{};
  }
  pst::IoStatus seek(std::uint64_t) override { return base::Done{}; }
  pst::IoStatus flush() override { return base::Done{}; }
  std::vector<std::size_t> sizes;

 private:
  int fail_at_;
};

TEST(PstHeader, WritesFivePiecesAndStopsAtTheFirstFailure) {
  FailingSink whole(0);
  ASSERT_TRUE(pst::write_pst_header(sample_header(), whole).ok());
  EXPECT_EQ(whole.sizes, (std::vector<std::size_t>{4, 4, 516, 4, 36}));
  FailingSink third(3);
  auto written = pst::write_pst_header(sample_header(), third);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().os_error, ENOSPC);
  EXPECT_EQ(third.sizes.size(), 3u);
}

}  // namespace
