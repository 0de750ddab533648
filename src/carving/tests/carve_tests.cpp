// The carve worker over synthetic files: which offsets become candidates, the counters, progress,
// the result cap, cancelling and resuming across sittings.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "carving/carve.hpp"
#include "carving/carve_checkpoint.hpp"
#include "support/carve_image.hpp"
#include "support/scratch_file.hpp"
#include "support/temp_env.hpp"
#include "support/thread_refusal.hpp"

namespace {

using carving::CarvedRow;
using carving::CarveEvent;
using carving::CarveFinished;
using carving::CarveProgress;
using test_support::plain_note;
using test_support::PlantedNote;

// A fixed value, not the digest of the bytes scanned. Checkpoints are stored and looked up under
// this hash and the file length, so tests that run the worker create a ScratchHome first to keep
// their stored positions apart.
constexpr char kHash[] = "ab00000000000000000000000000000000000000000000000000000000000001";

// What one run sent, with the progress messages in the order received. The count is kept beside
// the result so that a missing or second Finished shows.
struct CarveRun {
  std::vector<CarveProgress> progress;
  CarveFinished finished;
  int finished_count = 0;
};

// Runs the worker on the calling thread and reads its messages only after it has returned, so the
// channel must hold a whole run's messages unread. Without cancel_at the run goes to its end; with
// loaded, the evidence is that object and the bytes in file are not used.
CarveRun carve(const std::vector<std::uint8_t>& file, std::vector<std::uint64_t> enumerated = {},
          std::optional<carving::Checkpoint> resume = std::nullopt, std::optional<std::uint64_t> cancel_at = std::nullopt,
          std::shared_ptr<const platform::FileBytes> loaded = nullptr, unsigned threads = 0) {
  auto [sender, receiver] = shared::make_channel<CarveEvent>();
  auto evidence = loaded ? loaded : platform::make_file_bytes(file);
  auto notes = std::make_shared<std::vector<nsf::NoteHeader>>();
  // Only the offset is filled in, so in these runs a record can be recognised as enumerated by its
  // position alone.
  for (std::uint64_t offset : enumerated) notes->push_back(nsf::NoteHeader{.file_offset = offset});
  // With cancel_at 0 the flag is already set when the worker starts; with other values it is set
  // at a block's start.
  auto cancel = std::make_shared<std::atomic<bool>>(cancel_at && *cancel_at == 0);
  carving::CarveJob job{std::move(sender), kHash, "/evidence/x.nsf", std::move(resume), notes, evidence, cancel};
  // As a Cancel pressed while the block that reaches `cancel_at` is searched.
  if (cancel_at) job.on_block_start = [at = *cancel_at, cancel](std::uint64_t offset) {
    // A comparison with >= also works when no block starts exactly at the position: the first
    // block at or past it sets the flag.
    if (offset >= at) cancel->store(true);
  };
  job.scan_threads = threads;
  carving::run_carve_worker(std::move(job));
  CarveRun run;
  while (auto event = receiver.try_receive()) {
    // This is checked before the message is looked at, so that whatever follows Finished fails the
    // test.
    EXPECT_EQ(run.finished_count, 0) << "a message after Finished";
    if (auto* p = std::get_if<CarveProgress>(&*event)) run.progress.push_back(*p);
    if (auto* f = std::get_if<CarveFinished>(&*event)) {
      run.finished = std::move(*f);
      ++run.finished_count;
    }
  }
  // A CarveFailed message is not stored above, but it leaves this count at 0 and so fails here.
  EXPECT_EQ(run.finished_count, 1);
  // The worker must have given up its sender, which is how a reader knows that nothing more will
  // come.
  EXPECT_TRUE(receiver.closed());
  return run;
}

// The order of the rows is kept, so comparing the result with a list also checks that candidates
// come in file order.
std::vector<std::uint64_t> offsets(const std::vector<CarvedRow>& rows) {
  std::vector<std::uint64_t> out;
  for (const CarvedRow& row : rows) out.push_back(row.file_offset);
  return out;
}

// Independent count of 04 00 at even offsets up to 64 bytes before the end.
std::uint64_t count_signatures(const std::vector<std::uint8_t>& file) {
  std::uint64_t n = 0;
  // Adding 64 to i, instead of taking it from the size, keeps the unsigned arithmetic from
  // wrapping for files below 64 bytes. The comparison gives 0 or 1, which is added to the count.
  for (std::size_t i = 0; i + 64 <= file.size(); i += 2) n += file[i] == 0x04 && file[i + 1] == 0x00;
  return n;
}

TEST(CarveWorker, KeepsOnlyUnreferencedRecordsThatValidate) {
  test_support::ScratchHome home;
  std::vector<std::uint8_t> file = test_support::random_bytes_without_signatures(9'000'000);
  auto too_large = plain_note(0x40);
  too_large.record_size = 20'000'000;  // beyond the file: only a signature position
  test_support::plant_notes(file, {
                                      {0x1000, plain_note(0x10)},
                                      {0x2001, plain_note(0x11)},  // odd offset: never examined
                                      {0x3000, plain_note(0x12)},  // enumerated
                                      {0x4000, too_large},
                                      {4'194'302, plain_note(0x13)},  // straddles the 4 MiB boundary
                                      {8'999'000, plain_note(0x14)},
                                      {9'000'000 - 62, plain_note(0x15, 64)},  // in the last 64 bytes
                                  });
  // Nothing lies at 0x9999, so this enumerated offset matches no signature and must not raise
  // already_enumerated, which stays at 1.
  const CarveRun run = carve(file, {0x3000, 0x9999});
  // The last offset examined is 9,000,000 - 64 = 8,999,936; the record planted at 8,999,938 is two
  // bytes past it and is left out.
  EXPECT_EQ(offsets(run.finished.rows), (std::vector<std::uint64_t>{0x1000, 4'194'302, 8'999'000}));
  const carving::CarveRunStats& s = run.finished.stats;
  EXPECT_EQ(s.signature_positions, count_signatures(file));
  EXPECT_EQ(s.already_enumerated, 1u);
  EXPECT_EQ(s.candidates, 3u);
  // The whole length counts as scanned, including the tail where no signature is looked for.
  EXPECT_EQ(s.bytes_scanned, file.size());
  EXPECT_EQ(s.sittings, 1u);
  EXPECT_FALSE(s.run_truncated);
  // 9,000,000 bytes make two full blocks of 4,194,304 and a part of a third, and each block
  // reports the offset at which it starts.
  ASSERT_EQ(run.progress.size(), 3u);
  EXPECT_EQ(run.progress[0].offset, 0u);
  EXPECT_EQ(run.progress[2].offset, 8'388'608u);
  EXPECT_EQ(run.progress[2].file_len, file.size());

  const CarvedRow& row = run.finished.rows[0];
  EXPECT_EQ(row.rrv_identifier, 0x10u);
  EXPECT_EQ(row.size, 128u);
  EXPECT_EQ(row.unid, "101112131415161718191A1B1C1D1E1F");
  EXPECT_TRUE(row.modified.has_value());
  EXPECT_FALSE(row.non_summary.has_value());
  // A run that reaches the end leaves no position behind to resume from.
  EXPECT_FALSE(carving::load_carve_checkpoint(kHash, file.size()).has_value());
}

TEST(CarveWorker, TinyFiles) {
  test_support::ScratchHome home;
  // One byte too short for an offset with 64 bytes after it: no block is reported, yet the run
  // finishes and counts all 63 bytes as scanned.
  const CarveRun short_run = carve(std::vector<std::uint8_t>(63, 0));
  EXPECT_TRUE(short_run.progress.empty());
  EXPECT_EQ(short_run.finished.stats, (carving::CarveRunStats{63, 0, 0, 0, 0, 1, false, false, 63}));

  std::vector<std::uint8_t> exact(64, 0);
  // At 64 bytes just offset 0 can be examined, and a record exactly as long as the file is kept.
  test_support::plant_notes(exact, {{0, plain_note(7, 64)}});
  const CarveRun exact_run = carve(exact);
  ASSERT_EQ(exact_run.progress.size(), 1u);
  EXPECT_EQ(exact_run.progress[0].file_len, 64u);
  EXPECT_EQ(offsets(exact_run.finished.rows), std::vector<std::uint64_t>{0});
}

TEST(CarveWorker, CapKeepsFiftyThousandRowsAndCountsTheRest) {
  // The limit itself and one more, to show on which side of it the flags change.
  for (const std::size_t planted : {std::size_t{50'000}, std::size_t{50'001}}) {
    test_support::ScratchHome home;
    std::vector<std::uint8_t> file(planted * 128 + 64, 0);
    std::vector<PlantedNote> notes;
    // The records lie end to end, 128 bytes each. Identifiers start at 1 because a note id of 0
    // does not pass validation.
    for (std::size_t i = 0; i < planted; ++i) notes.push_back({i * 128, plain_note(static_cast<std::uint32_t>(i + 1), 128)});
    test_support::plant_notes(file, notes);
    const CarveRun run = carve(file);
    const bool over = planted > 50'000;
    EXPECT_EQ(run.finished.rows.size(), 50'000u);
    // The count goes on past the cap: with 50,001 records planted it says 50,001 while 50,000 rows
    // are kept.
    EXPECT_EQ(run.finished.stats.candidates, planted);
    // Filling the list exactly is not hitting the cap; that takes a candidate which no longer
    // fits.
    EXPECT_EQ(run.finished.stats.hit_result_cap, over);
    EXPECT_EQ(run.finished.stats.run_truncated, over);
    // The file is below 64 MiB, so no checkpoint was ever saved and none is left.
    EXPECT_FALSE(carving::load_carve_checkpoint(kHash, file.size()).has_value());
  }
}

TEST(CarveWorker, CancelThenResumeEqualsOneRun) {
  test_support::ScratchHome home;
  std::vector<std::uint8_t> file = test_support::random_bytes_without_signatures(20'000'000);
  std::vector<PlantedNote> notes;
  // The records start at 256 and lie 499,712 bytes apart, the last at 19,489,024, so both sides of
  // the cancel position at 8,388,608 hold some: 17 before it and 23 after.
  for (std::uint32_t i = 0; i < 40; ++i) notes.push_back({std::uint64_t{i} * 499'712 + 256, plain_note(i + 1)});
  test_support::plant_notes(file, notes);
  // The uninterrupted run is the reference. It completes and leaves no checkpoint, so the one
  // loaded below comes from the cancelled run.
  const CarveRun whole = carve(file, {notes[3].offset});

  const CarveRun first = carve(file, {notes[3].offset}, std::nullopt, 8'388'608);
  EXPECT_TRUE(first.finished.stats.run_truncated);
  EXPECT_FALSE(first.finished.stats.hit_result_cap);
  // The block in which the cancel arrives is not counted, so the scan has got as far as that
  // block's start and the last progress message is for the block before.
  EXPECT_EQ(first.finished.stats.scanned_to, 8'388'608u);
  EXPECT_FALSE(first.finished.stats.covered_whole_file());
  EXPECT_TRUE(whole.finished.stats.covered_whole_file());
  EXPECT_EQ(first.progress.back().offset, 4'194'304u);
  auto stored = carving::load_carve_checkpoint(kHash, file.size());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->checkpoint.next_offset, 8'388'608u);
  EXPECT_EQ(stored->checkpoint.sessions, 1u);
  // The checkpoint carries the rows themselves, here 16 of the 17 records before the boundary
  // since one was enumerated. Without them the resumed run could not return the full list.
  EXPECT_EQ(stored->checkpoint.carved, first.finished.rows);
  EXPECT_TRUE(carving::checkpoint_resumable(*stored, file, {}));

  const CarveRun second = carve(file, {notes[3].offset}, stored->checkpoint);
  EXPECT_EQ(second.finished.rows, whole.finished.rows);
  // Apart from the two fields that describe the resuming, the statistics must equal those of a
  // single run, so the counters add up across sittings and do not start again at zero.
  carving::CarveRunStats expected = whole.finished.stats;
  expected.sittings = 2;
  expected.resumed_from_offset = 8'388'608;
  EXPECT_EQ(second.finished.stats, expected);
  EXPECT_EQ(second.progress.front().offset, 8'388'608u);
  EXPECT_FALSE(carving::load_carve_checkpoint(kHash, file.size()).has_value());
}

TEST(CarveWorker, CancelAtTheStartAndResumePastTheEnd) {
  test_support::ScratchHome home;
  std::vector<std::uint8_t> file(1000, 0);
  test_support::plant_notes(file, {{256, plain_note(3)}});
  // Cancelled before the first block: nothing is reported or found, but the position 0 is still
  // stored and the attempt counts as a session.
  const CarveRun cancelled = carve(file, {}, std::nullopt, 0);
  EXPECT_TRUE(cancelled.progress.empty());
  EXPECT_TRUE(cancelled.finished.rows.empty());
  auto stored = carving::load_carve_checkpoint(kHash, file.size());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->checkpoint.next_offset, 0u);
  EXPECT_EQ(stored->checkpoint.sessions, 1u);

  // The position equals the file length, so there is nothing left to scan, and the session count
  // is already the largest 32-bit value.
  carving::Checkpoint past_end{1000, 1000, 4'294'967'295u, 9, 2, 1, true, {}};
  const CarveRun resumed = carve(file, {}, past_end);
  EXPECT_TRUE(resumed.progress.empty());
  // The stored counts 9, 2 and 1 pass through unchanged, and the record at 256 is not found again.
  // One more sitting would wrap the count to 0, so it stays at 4,294,967,295.
  EXPECT_EQ(resumed.finished.stats, (carving::CarveRunStats{1000, 9, 2, 1, 1000, 4'294'967'295u, false, true, 1000}));
  EXPECT_FALSE(carving::load_carve_checkpoint(kHash, file.size()).has_value());
}

// A scan the system gives no thread (to keep its checkpoint or to search with) fails with the system's
// text, ends with that one message and leaves the stored position for a later RESUME; the program goes
// on. In a child process, where the limit stays.
TEST(CarveWorker, RefusedThreadsFailTheRunAndKeepTheStoredPosition) {
  test_support::ScratchHome home;
  // Three blocks, so that after the cancel at the second one there is still work for which the
  // resumed scan needs threads.
  std::vector<std::uint8_t> file = test_support::random_bytes_without_signatures(9'000'000);
  test_support::plant_notes(file, {{0x1000, plain_note(0x10)}});
  (void)carve(file, {}, std::nullopt, 4'194'304);  // cancelled: the position is stored
  ASSERT_TRUE(carving::load_carve_checkpoint(kHash, file.size()).has_value());
  // The function's text is what comes back from the child, so it reports what it saw as a string
  // and the parent does the comparing. An empty result means that threads could not be refused
  // here, and the test is skipped.
  const std::optional<std::string> outcome = test_support::run_where_threads_are_refused(
      [&file] {
        auto stored = carving::load_carve_checkpoint(kHash, file.size());
        if (!stored) return std::string("no stored position");
        auto [sender, receiver] = shared::make_channel<CarveEvent>();
        carving::CarveJob job{std::move(sender), kHash, "/evidence/x.nsf", std::move(stored->checkpoint),
                              std::make_shared<std::vector<nsf::NoteHeader>>(), platform::make_file_bytes(file),
                              std::make_shared<std::atomic<bool>>(false)};
        // The worker is called directly because the helper carve expects a Finished message, which
        // this run must not send.
        carving::run_carve_worker(std::move(job));
        std::string out;
        while (auto event = receiver.try_receive()) {
          const auto* failed = std::get_if<carving::CarveFailed>(&*event);
          // Each message adds a line, whatever its kind, so the exact comparison below also proves
          // that the failure was the only one.
          out += failed != nullptr ? "failed: " + failed->text + "\n" : std::string("another message\n");
        }
        // Loaded again after the failed run, since the copy taken before it would not show whether
        // the run had removed or moved the position.
        stored = carving::load_carve_checkpoint(kHash, file.size());
        out += "stored position: " + (stored ? std::to_string(stored->checkpoint.next_offset) : "none") + "\n";
        return out;
      },
      home.root());
  if (!outcome) GTEST_SKIP() << "this machine starts threads whatever the limit";
  // The wording for EAGAIN differs between systems, so the expected text is taken from the system
  // the test runs on.
  EXPECT_EQ(*outcome, "failed: could not start the carve scan: " + std::generic_category().message(EAGAIN) +
                          "\nstored position: 4194304\n");
}

TEST(CarvedRowBuilding, ZoneClampAndNonSummary) {
  std::vector<std::uint8_t> file(512, 0);
  test_support::plant_notes(file, {{0, plain_note(9)}});
  file[49] = static_cast<std::uint8_t>(0x40 | 0x30 | 0x0F);  // east, 45 minutes, 15 hours: 945 minutes
  const auto candidate = nsf::validate_note_candidate(file, 0);
  ASSERT_TRUE(candidate.has_value());
  carving::CarvedRow row = carving::build_carved_row(0, *candidate);
  ASSERT_TRUE(row.modified_unix.has_value());
  // The numeric offset is limited to 840 minutes, which is 14 hours, while the text checked next
  // keeps the +15:45 found in the record.
  EXPECT_EQ(row.modified_unix->second, 840);
  EXPECT_NE(row.modified->find("+15:45"), std::string::npos);

  // A non-summary object of 9 bytes is not reported and one of 10 is. The position is set to 1 in
  // both cases, so the size alone makes the difference.
  for (const auto& [size, present] : {std::pair{9u, false}, std::pair{10u, true}}) {
    file[56] = 1;
    file[60] = static_cast<std::uint8_t>(size);
    row = carving::build_carved_row(0, *nsf::validate_note_candidate(file, 0));
    EXPECT_EQ(row.non_summary.has_value(), present) << size;
  }
}

// The 1000 given to the search is the file offset of the first byte, and it is added to each
// position reported. The 04 at index 5 is skipped because its offset is odd.
TEST(CarveSignatures, VectorScanAgreesWithByteLoop) {
  std::vector<std::uint8_t> bytes(1000, 0);
  // 62 and 64 lie on either side of a 64-byte boundary, and 998 is the last pair in the buffer. It
  // is found here, so keeping 64 bytes clear at the end of a file is up to the caller.
  for (std::size_t i : {0u, 2u, 5u, 62u, 64u, 130u, 998u}) {
    bytes[i] = 0x04;
  }
  bytes[999] = 0x00;
  std::vector<std::uint64_t> found;
  const auto n = carving::find_note_signatures(bytes, 1000, [&](std::uint64_t at) { found.push_back(at); });
  EXPECT_EQ(found, (std::vector<std::uint64_t>{1000, 1002, 1062, 1064, 1130, 1998}));
  EXPECT_EQ(n, found.size());
}

// The scan searches blocks on several threads, each reading pieces of the file into its own buffer,
// and puts a signature through the required checks from the piece it lies in; a record whose header
// straddles two pieces is validated from the evidence span. Runs over the file on disk with one
// thread and with several equal the run over the same bytes in memory, and keep every planted record
// wherever it lies against the pieces and blocks.
TEST(CarveWorker, ThreadedRunsOverTheFileEqualTheRunOverBytesInMemory) {
  test_support::ScratchHome home;
  constexpr std::uint64_t piece = carving::kScanPieceBytes;
  std::vector<std::uint8_t> file = test_support::random_bytes_without_signatures(4 * 4'194'304 + 300'000);
  std::vector<PlantedNote> notes;
  std::vector<std::uint64_t> planted;
  std::uint32_t id = 1;
  for (const std::uint64_t before_end : {2u, 40u, 64u, 98u, 100u, 102u, 256u}) {
    // The identifier also picks the piece, so each of the seven distances is tried at the end of a
    // different one. A distance of 2 leaves just the signature in its piece, with the rest of the
    // header in the next.
    const std::uint64_t at = id * piece - before_end;  // the header cut by the piece's end, or just not
    notes.push_back({at, plain_note(id++, 160)});
    planted.push_back(at);
  }
  for (const std::uint64_t block : {1u, 2u, 3u, 4u}) {  // across each 4 MiB block boundary too
    notes.push_back({block * 4'194'304 - 2, plain_note(id++, 160)});
    planted.push_back(block * 4'194'304 - 2);
  }
  test_support::plant_notes(file, notes);
  for (std::size_t i = 3'000'000; i < 3'100'000; i += 6) file[i] = 0x04, file[i + 1] = 0x00;  // signatures only
  // Written after the last change to the bytes, so that the copy on disk and the one in memory are
  // the same.
  const test_support::ScratchFile on_disk("threaded-carve", file);
  auto loaded = platform::load_file_bytes(on_disk.path());
  ASSERT_TRUE(loaded.ok());

  // One thread over the bytes in memory is the reference for the runs below. The third planted
  // record is passed as enumerated, so it is taken out of the expected list.
  const CarveRun in_memory = carve(file, {planted[2]}, std::nullopt, std::nullopt, nullptr, 1);
  EXPECT_EQ(in_memory.finished.stats.signature_positions, count_signatures(file));
  std::vector<std::uint64_t> kept = planted;
  kept.erase(kept.begin() + 2);
  EXPECT_EQ(offsets(in_memory.finished.rows), kept);
  // Four full blocks and the 300,000 bytes after them.
  EXPECT_EQ(in_memory.progress.size(), 5u);
  // Eight threads are more than the five blocks, so some may find no block to search; rows,
  // statistics and the number of progress messages must not depend on it.
  for (const unsigned threads : {1u, 3u, 8u}) {
    const CarveRun threaded = carve(file, {planted[2]}, std::nullopt, std::nullopt, *loaded, threads);
    EXPECT_EQ(threaded.finished.rows, in_memory.finished.rows) << threads;
    EXPECT_EQ(threaded.finished.stats, in_memory.finished.stats) << threads;
    EXPECT_EQ(threaded.progress.size(), in_memory.progress.size()) << threads;
  }

  // Cancelled with blocks searched ahead of it, a run keeps only what lies before the boundary, and
  // the resumed run ends as one run does.
  const CarveRun first = carve(file, {planted[2]}, std::nullopt, 8'388'608, *loaded, 8);
  // Of the ten records kept, eight start before 8,388,608. The eighth starts at 8,388,606 with
  // just its signature before the boundary, and it still belongs to the first run.
  EXPECT_EQ(offsets(first.finished.rows),
            (std::vector<std::uint64_t>(kept.begin(), kept.begin() + 8)));
  auto stored = carving::load_carve_checkpoint(kHash, file.size());
  ASSERT_TRUE(stored.has_value());
  const CarveRun second = carve(file, {planted[2]}, stored->checkpoint, std::nullopt, *loaded, 8);
  EXPECT_EQ(second.finished.rows, in_memory.finished.rows);
  // The counters are compared one by one because the sittings and the resumed offset differ from
  // those of a single run.
  EXPECT_EQ(second.finished.stats.candidates, in_memory.finished.stats.candidates);
  EXPECT_EQ(second.finished.stats.signature_positions, in_memory.finished.stats.signature_positions);
}

}  // namespace
