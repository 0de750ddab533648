// The open diagnosis over synthetic files: each check's verdict and detail, and the census.

#include <gtest/gtest.h>

#include <vector>

#include "nsf/diagnosis.hpp"
#include "support/nsf_image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using V = nsf::CheckVerdict;

const char* const not_examined =
    "not examined: it is located through the database header, which did not parse. This is not a finding that "
    "it is damaged.";

void expect_checks(const nsf::OpenDiagnosis& d, const std::vector<std::pair<V, std::string>>& expected) {
  const char* labels[] = {"File size", "File signature", "Database header", "Superblock", "Bucket descriptor block",
                          "Note enumeration"};
  ASSERT_EQ(d.checks.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(d.checks[i].label, labels[i]);
    EXPECT_EQ(d.checks[i].verdict, expected[i].first) << labels[i];
    EXPECT_EQ(d.checks[i].detail, expected[i].second) << labels[i];
  }
}

TEST(DiagnoseOpenFailure, FilesThatDoNotOpen) {
  const auto empty = nsf::diagnose_open_failure({});
  expect_checks(empty, {{V::Damaged, "0 bytes cannot hold even the 6-byte file header."},
                        {V::Damaged,
                         "expected 0x1A 0x00, found nothing. Either the first bytes were overwritten or this is not an NSF."},
                        {V::Damaged, "TooShort { actual: 0, required: 6 }"},
                        {V::NotReached, not_examined},
                        {V::NotReached, not_examined},
                        {V::NotReached, not_examined}});
  EXPECT_FALSE(empty.enumerated);
  EXPECT_EQ(empty.census_positions, 0u);

  Bytes hundred(100, 0);
  hundred[0] = 0x1A;
  hundred[2] = 0x00;
  hundred[3] = 0x04;  // header size 1,024
  const auto d = nsf::diagnose_open_failure(hundred);
  EXPECT_EQ(d.checks[0].detail, "100 bytes.");
  EXPECT_EQ(d.checks[1].verdict, V::Present);
  EXPECT_EQ(d.checks[2].detail, "TooShort { actual: 100, required: 134 }");
  EXPECT_EQ(d.checks[5].verdict, V::NotReached);

  Bytes overwritten = hundred;
  overwritten[0] = 0x4D;
  overwritten[1] = 0x5A;
  EXPECT_EQ(nsf::diagnose_open_failure(overwritten).checks[1].detail,
            "expected 0x1A 0x00, found 0x4D 0x5A. Either the first bytes were overwritten or this is not an NSF.");
}

TEST(DiagnoseOpenFailure, LegacyFileHasNoSuperblockToMiss) {
  test_support::NsfImage image(20);
  image.set_rrv_bucket_size(4096);
  const std::uint64_t note = image.add_note({0x20, 1, 0, 0, 0, 0, 1, {}});
  image.set_data_rrv_bucket(static_cast<std::uint32_t>(image.add_legacy_bucket(0x20, {static_cast<std::uint32_t>(note)}, 4096)));
  const auto d = nsf::diagnose_open_failure(image.bytes());
  EXPECT_EQ(d.checks[3].verdict, V::NotReached);
  EXPECT_EQ(d.checks[4].verdict, V::NotReached);
  EXPECT_EQ(d.checks[4].detail,
            "the header records no BDB position, so none was read. Field names will show as numeric ids.");
  EXPECT_EQ(d.checks[5].verdict, V::Present);
  EXPECT_EQ(d.checks[5].detail, "1 note(s) resolved, 0 withheld.");
  EXPECT_TRUE(d.enumerated);
  EXPECT_EQ(d.notes_resolved, 1u);
  EXPECT_EQ(d.census_positions, 1u);
  EXPECT_EQ(d.census_valid, 1u);

  // A block the header names but that does not read is damaged, not "never recorded".
  Bytes damaged = test_support::build_legacy_database(20, {{0x20, 1, 0, 0, 0, 0, 1, {}}});
  const std::uint32_t bdb_at = damaged[50] | damaged[51] << 8 | damaged[52] << 16;
  damaged[bdb_at] = 0x55;
  const auto dd = nsf::diagnose_open_failure(damaged);
  EXPECT_EQ(dd.checks[4].verdict, V::Damaged);
  EXPECT_NE(dd.checks[4].detail.find("BadSubrecordSignature"), std::string::npos);
}

TEST(DiagnoseOpenFailure, ReportsTheWithheldTotalBeyondTheRecordingCap) {
  // Eleven full legacy buckets whose entries all point at one foreign record.
  test_support::NsfImage image(20);
  image.set_rrv_bucket_size(4096);
  const std::uint64_t foreign = image.append(64);
  image.put_u8(foreign, 0x07);
  std::vector<test_support::Descriptor> buckets;
  for (std::uint32_t b = 0; b < 11; ++b) {
    const std::vector<std::uint32_t> entries(1021, static_cast<std::uint32_t>(foreign));
    buckets.push_back({image.add_legacy_bucket(0x4 + b * 1021 * 4, entries, 4096), 0, false});
  }
  image.set_legacy_bdb(buckets, {{"Form", 5, 0}});
  const auto d = nsf::diagnose_open_failure(image.bytes());
  EXPECT_EQ(d.checks[5].detail, "0 note(s) resolved, 11231 withheld.");
}

TEST(DiagnoseOpenFailure, CensusCountsEvenOffsetsWithinTheLimit) {
  test_support::NsfImage image(43);
  const auto record = image.note_record({0x20, 1, 0, 0, 0, 0, 1, {}});
  Bytes file(4096, 0);
  std::copy(record.begin(), record.end(), file.begin() + 1000);
  file[2001] = 0x04;  // odd offset: not counted
  file[3000] = 0x04;  // even, but not a valid record
  const auto d = nsf::diagnose_open_failure(file);
  EXPECT_EQ(d.census_positions, 2u);
  EXPECT_EQ(d.census_valid, 1u);
  EXPECT_FALSE(d.census_capped);

  Bytes big(100ull << 20, 0);
  const std::uint64_t beyond = 70ull << 20;
  std::copy(record.begin(), record.end(), big.begin() + static_cast<std::ptrdiff_t>(beyond));
  const auto capped = nsf::diagnose_open_failure(big);
  EXPECT_TRUE(capped.census_capped);
  EXPECT_EQ(capped.census_positions, 0u);
  EXPECT_EQ(capped.file_length, 100ull << 20);
}

}  // namespace
