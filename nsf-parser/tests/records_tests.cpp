// Non-note records behind RRV entries and the validation of raw note candidates.

#include <gtest/gtest.h>

#include <vector>

#include "nsf/records.hpp"
#include "support/nsf_image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A note record at `at` inside `size` zero bytes, as the image builder writes one.
Bytes file_with_note_at(std::size_t size, std::size_t at, const test_support::NoteSpec& note_spec, std::uint32_t ods = 43) {
  test_support::NsfImage image(ods);
  auto record = image.note_record(note_spec);
  Bytes file(size, 0);
  std::copy(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::min(record.size(), size - at)),
            file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ValidateNoteCandidate, RecordsTheChecksPassed) {
  const test_support::NoteSpec note_spec{0x20, 1, 0, 0, 100, 0, 1, {}};
  const std::vector<std::string> all_six = {
      "note signature and header parse", "declared size fits within the file", "non-zero RRV identifier",
      "modification time decodes to a real date", "non-zero note class", "item count fits the record size"};

  Bytes file = file_with_note_at(400, 100, note_spec);
  auto candidate = nsf::validate_note_candidate(file, 100);
  ASSERT_TRUE(candidate.has_value());
  auto with_created = all_six;
  with_created.push_back("creation time also decodes");
  EXPECT_EQ(candidate->passed_checks, with_created);  // non-summary position 0: not recorded

  put_u32(file, 100 + 56, 1);  // a non-summary object at 256, inside the file
  EXPECT_EQ(nsf::validate_note_candidate(file, 100)->passed_checks.size(), 8u);

  // 80 bytes left: no created time, at most seven names.
  const Bytes short_tail = file_with_note_at(180, 100, {0x20, 1, 0, 0, 80, 0, 1, {}});
  EXPECT_EQ(nsf::validate_note_candidate(short_tail, 100)->passed_checks, all_six);

  EXPECT_FALSE(nsf::validate_note_candidate(file, 400 - 63).has_value());
  Bytes no_class = file;
  no_class[100 + 40] = 0;
  EXPECT_FALSE(nsf::validate_note_candidate(no_class, 100).has_value());
  Bytes bad_time = file;
  bad_time[100 + 42] = 0xFF;
  bad_time[100 + 45] = 0xFF;  // ticks far beyond a day
  EXPECT_FALSE(nsf::validate_note_candidate(bad_time, 100).has_value());
}

TEST(ValidateNoteCandidate, RecordSizeLimit) {
  for (const auto& [size, accepted] : {std::pair{16'777'216u, true}, std::pair{16'777'217u, false}}) {
    const Bytes file = file_with_note_at(16'777'217, 0, {0x20, 1, 0, 0, size, 0, 1, {}});
    EXPECT_EQ(nsf::validate_note_candidate(file, 0).has_value(), accepted) << size;
  }
}

TEST(DecodeRawNoteHeader, ReportsShortAndForeignRecords) {
  EXPECT_EQ(nsf::decode_raw_note_header(Bytes(63, 0)).error(), (nsf::NsfError{nsf::NsfError::TooShort{63, 64}}));
  EXPECT_EQ(nsf::decode_raw_note_header(Bytes(64, 7)).error(),
            (nsf::NsfError{nsf::NsfError::BadFileSignature{{7, 7}}}));
}

TEST(ListNonNoteRecords, ListsForeignSlotsAndCountsWhatWasNotExamined) {
  Bytes file(1024, 0);
  file[512] = 0x07;
  put_u32(file, 514, 100);  // plausible
  file[600] = 0x1B;         // stated length 0
  file[1020] = 0x07;        // 4 bytes before the end
  nsf::NoteEnumeration e;
  using L = nsf::SlotLocation;
  using R = nsf::WithheldReason;
  e.withheld = {
      {{L::RrvPosition{2}}, {R::Foreign{0x0007}}, 0x10},
      {{L::ByteOffset{600}}, {R::Foreign{0x001B}}, 0x14},
      {{L::ByteOffset{1020}}, {R::Foreign{0x0007}}, 0x18},
      {{L::SummarySlot{1, 2}}, {R::Foreign{0x0007}}, 0x1C},
      {{L::ByteOffset{700}}, {R::Stale{1, 0x99}}, 0x20},
      {{L::ByteOffset{2000}}, {R::PastEnd{}}, 0x24},
  };
  e.withheld_total = e.withheld.size() + 5;  // five more past the recording cap
  const auto listed = nsf::list_non_note_records(file, e);
  EXPECT_EQ(listed.records, (std::vector<nsf::NonNoteRecord>{{true, 100, 512, 0x10, 0x0007},
                                                             {false, 0, 600, 0x14, 0x001B},
                                                             {false, 0, 1020, 0x18, 0x0007}}));
  EXPECT_EQ(listed.summary_slots, 1u);
  EXPECT_EQ(listed.unexamined_slots, 5u);
}

}  // namespace
