// Non-note records behind RRV entries and the validation of raw note candidates.

#include <gtest/gtest.h>

#include <vector>

#include "nsf/records.hpp"
#include "support/nsf_image.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A note record at `at` inside `size` zero bytes, as the image builder writes one.
Bytes file_with_note_at(std::size_t size, std::size_t at, const test_support::PlannedNote& planted, std::uint32_t ods = 43) {
  test_support::NsfImage image(ods);
  auto record = image.note_record(planted);
  Bytes file(size, 0);
  std::copy(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::min(record.size(), size - at)),
            file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::string> check_texts(const std::optional<nsf::NoteCandidate>& candidate) {
  std::vector<std::string> out;
  for (nsf::CandidateCheck check : candidate->passed.list()) out.emplace_back(nsf::candidate_check_text(check));
  return out;
}

TEST(ValidateNoteCandidate, RecordsTheChecksPassed) {
  const test_support::PlannedNote planted{0x20, 1, 0, 0, 100, 0, 1, {}};
  const std::vector<std::string> all_six = {
      "note signature and header parse", "declared size fits within the file", "non-zero RRV identifier",
      "modification time decodes to a real date", "non-zero note class", "item count fits the record size"};

  Bytes file = file_with_note_at(400, 100, planted);
  auto candidate = nsf::validate_note_candidate(file, 100);
  ASSERT_TRUE(candidate.has_value());
  auto with_created = all_six;
  with_created.push_back("creation time also decodes");
  EXPECT_EQ(check_texts(candidate), with_created);  // non-summary position 0: not recorded

  put_u32(file, 100 + 56, 1);  // a non-summary object at 256, inside the file
  EXPECT_EQ(nsf::validate_note_candidate(file, 100)->passed.count(), 8u);

  // 80 bytes left: no created time, at most seven names.
  const Bytes short_tail = file_with_note_at(180, 100, {0x20, 1, 0, 0, 80, 0, 1, {}});
  EXPECT_EQ(check_texts(nsf::validate_note_candidate(short_tail, 100)), all_six);

  EXPECT_FALSE(nsf::validate_note_candidate(file, 400 - 63).has_value());
  Bytes no_class = file;
  no_class[100 + 40] = 0;
  EXPECT_FALSE(nsf::validate_note_candidate(no_class, 100).has_value());
  Bytes bad_time = file;
  bad_time[100 + 42] = 0xFF;
  bad_time[100 + 45] = 0xFF;  // ticks far beyond a day
  EXPECT_FALSE(nsf::validate_note_candidate(bad_time, 100).has_value());
}

// The longer header fields count only when the record's own size holds its layout's full header:
// a 64-byte deletion stub followed by another record, and a 72-byte header below ODS 20 whose item
// descriptors sit where a longer header keeps its creation time.
TEST(ValidateNoteCandidate, CreationTimeOnlyFromTheRecordsOwnHeader) {
  using nsf::CandidateCheck;
  struct Case {
    const char* what;
    std::uint32_t ods;
    std::uint32_t record_size;
    bool created;
  };
  const Case cases[] = {
      {"newer layout, 100-byte header", 43, 100, true},
      {"newer layout, 64-byte stub", 43, 64, false},
      {"ODS 20 to 40, 84-byte header", 20, 84, true},
      {"ODS 20 to 40, 64-byte stub", 20, 64, false},
      {"below ODS 20, 72-byte header", 17, 120, false},
  };
  for (const Case& c : cases) {
    // The stub's neighbour starts right after it and carries a valid time where a created time would be.
    Bytes file = file_with_note_at(600, 0, {0x20, 1, 0, 0, 100, 0, 1, {}});
    put_u32(file, 2, c.record_size);
    const nsf::CandidateLayout layout{nsf::Ods{c.ods}, nullptr};
    const auto candidate = nsf::validate_note_candidate(file, 0, layout);
    ASSERT_TRUE(candidate.has_value()) << c.what;
    EXPECT_EQ(candidate->passed.has(CandidateCheck::CreatedDecodes), c.created) << c.what;
    EXPECT_EQ(candidate->header.created.has_value(), c.created) << c.what;
  }
}

// Above ODS 40 a direct position may carry bits 16 to 19; below ODS 41 the position is a byte offset.
TEST(ValidateNoteCandidate, NonSummaryPositionReadAsTheReaderDoes) {
  using nsf::CandidateCheck;
  struct Case {
    const char* what;
    std::uint32_t ods;
    std::uint32_t position;
    bool inside;
  };
  const Case cases[] = {
      {"units inside", 43, 1, true},
      {"units with bits 16-19", 43, 0x0003'0001, true},
      {"units beyond the end", 43, 0x0100, false},
      {"bucket slot without a database", 43, 0x8200'0001, false},
      {"legacy byte offset inside", 20, 0x0200, true},
      {"legacy byte offset beyond", 20, 0x0400, false},
  };
  for (const Case& c : cases) {
    Bytes file = file_with_note_at(1000, 0, {0x20, 1, 0, 0, 100, 0, 1, {}}, c.ods);
    put_u32(file, 56, c.position);
    const auto candidate = nsf::validate_note_candidate(file, 0, {nsf::Ods{c.ods}, nullptr});
    ASSERT_TRUE(candidate.has_value()) << c.what;
    EXPECT_EQ(candidate->passed.has(CandidateCheck::NonSummaryInside), c.inside) << c.what;
  }
}

TEST(CandidateChecks, TextsRoundTrip) {
  for (std::size_t i = 0; i < nsf::candidate_check_count; ++i) {
    const auto check = static_cast<nsf::CandidateCheck>(i);
    EXPECT_EQ(nsf::candidate_check_from_text(nsf::candidate_check_text(check)), check);
  }
  EXPECT_FALSE(nsf::candidate_check_from_text("Non-zero RRV identifier").has_value());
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
