// The carve scan over the real databases, and its exports read back by independent programs.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "carving/carve.hpp"
#include "custody/chain_log.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "shared/format.hpp"
#include "support/carve_image.hpp"
#include "support/corpus.hpp"
#include "support/evidence_run.hpp"
#include "support/file_text.hpp"
#include "support/run_tool.hpp"
#include "support/scratch_file.hpp"
#include "support/temp_env.hpp"

namespace {

constexpr char kHash[] = "ef00000000000000000000000000000000000000000000000000000000000003";

std::vector<std::filesystem::path> databases(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".tsv") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

carving::CarveFinished carve(std::shared_ptr<const platform::FileBytes> evidence,
                             std::shared_ptr<const std::vector<nsf::NoteHeader>> notes) {
  auto [handle, ends] = shared::make_worker_job<carving::CarveEvent>();
  carving::run_carve_worker({std::move(ends.sender), kHash, "x", std::nullopt, std::move(notes), std::move(evidence),
                             ends.cancel, nullptr});
  carving::CarveState state;
  state.job.emplace(std::move(handle));
  shared::drain_worker_job(state.job, [&state](carving::CarveEvent&& event) {
    return carving::apply_carve_event(state, std::move(event));
  });
  return {std::move(state.rows), state.stats.value_or(carving::CarveRunStats{})};
}

// Every live note that validates where it lies counts as already enumerated; the live notes the
// class check turns away (design notes of class 0) are reported.
TEST(CarveCorpus, AlreadyEnumeratedEqualsTheLiveNotesThatValidate) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  std::uint64_t class_zero_rejected = 0;
  for (const auto& path : databases(dir)) {
    auto loaded = platform::load_file_bytes(path);
    ASSERT_TRUE(loaded.ok()) << path;
    const auto bytes = (*loaded)->bytes();
    auto db = nsf::open_database(bytes);
    if (!db.ok()) continue;
    auto enumeration = nsf::enumerate_notes(*db);
    if (!enumeration.ok()) continue;
    const nsf::CandidateLayout layout{db->ods(), &*db};
    std::set<std::uint64_t> validating;
    for (const nsf::NoteHeader& note : enumeration->notes) {
      const bool valid = note.file_offset % 2 == 0 && nsf::validate_note_candidate(bytes, note.file_offset, layout);
      if (valid) validating.insert(note.file_offset);
      // Turned away by the class check alone: every other required check holds.
      const std::uint64_t end = note.file_offset + note.record_size;
      if (!valid && note.note_class == 0 && note.note_id != 0 && note.record_size >= 64 &&
          note.record_size <= 16'777'216 && end <= bytes.size() && nsf::decode_timedate(note.modified) &&
          note.record_size >= note.item_count) {
        ++class_zero_rejected;
      }
    }
    auto notes = std::make_shared<std::vector<nsf::NoteHeader>>(std::move(enumeration->notes));
    const carving::CarveFinished finished = carve(*loaded, notes);
    EXPECT_EQ(finished.stats.already_enumerated, validating.size()) << path.filename();
    EXPECT_EQ(finished.stats.candidates, finished.rows.size()) << path.filename();
    for (const carving::CarvedRow& row : finished.rows) {
      EXPECT_EQ(validating.count(row.file_offset), 0u) << path.filename() << " 0x" << std::hex << row.file_offset;
    }
  }
  std::cout << "live corpus notes turned away by the non-zero class check: " << class_zero_rejected << "\n";
  RecordProperty("class_zero_rejected", static_cast<int>(class_zero_rejected));
}

// EmployeeReview keeps its deleted documents as 64-byte stubs; those enumeration did not reach are
// listed, and none claims a creation time read from the record after it.
TEST(CarveCorpus, EmployeeReviewStubsClaimNoCreationTime) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  const auto path = dir / "OpenNTF__WorkflowForXPages__EmployeeReview.nsf";
  auto loaded = platform::load_file_bytes(path);
  ASSERT_TRUE(loaded.ok());
  auto db = nsf::open_database((*loaded)->bytes());
  ASSERT_TRUE(db.ok());
  auto enumeration = nsf::enumerate_notes(*db);
  ASSERT_TRUE(enumeration.ok());
  const carving::CarveFinished finished =
      carve(*loaded, std::make_shared<std::vector<nsf::NoteHeader>>(std::move(enumeration->notes)));
  std::size_t stubs = 0;
  for (const carving::CarvedRow& row : finished.rows) {
    if (row.size > 64) continue;
    ++stubs;
    EXPECT_FALSE(row.evidence.has(nsf::CandidateCheck::CreatedDecodes)) << std::hex << row.file_offset;
  }
  EXPECT_GT(stubs, 0u);
  const bool listed = std::any_of(finished.rows.begin(), finished.rows.end(),
                                  [](const carving::CarvedRow& row) { return row.file_offset == 0x1C1598; });
  EXPECT_TRUE(listed);
}

// MIMEMsg keeps a candidate whose non-summary object lies in a bucket slot (position 0x82000001):
// resolved as the reader resolves it, the candidate claims the object inside the file.
TEST(CarveCorpus, BucketSlotPositionsAreResolved) {
  REQUIRE_CORPUS(dir);
  auto loaded = platform::load_file_bytes(dir / "Leyrer-PNP__domino-c-api-samples__MIMEMsg.nsf");
  ASSERT_TRUE(loaded.ok());
  auto db = nsf::open_database((*loaded)->bytes());
  ASSERT_TRUE(db.ok());
  const auto candidate = nsf::validate_note_candidate((*loaded)->bytes(), 0x2D734, {db->ods(), &*db});
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ(candidate->header.non_summary_position, 0x82000001u);
  EXPECT_TRUE(candidate->passed.has(nsf::CandidateCheck::NonSummaryInside));
}

// The test tool's exports read back by other programs: each record file equals a dd extract of the
// evidence and its sha256sum the manifest's digest; the JSON Lines parse with jq; the CSV with
// Python's csv module.
TEST(CarveInterop, ExportsReadBackByIndependentTools) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  const char* bin = std::getenv("TARNWICK_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  for (const char* name : {"OpenNTF__WorkflowForXPages__EmployeeReview.nsf", "Leyrer-PNP__domino-c-api-samples__MIMEMsg.nsf"}) {
    const auto evidence = dir / name;
    const auto out = home.root() / name;
    const auto run = test_support::run_tool(std::filesystem::path(bin) / "evidence-run", {"carve", evidence, out});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(test_support::run_tool("/usr/bin/jq", {"-c", ".", (out / "carved.jsonl").string()}).exit_code, 0);
    const auto csv = test_support::run_tool(
        "/usr/bin/python3",
        {"-c",
         "import csv,sys\nrows=list(csv.reader(l for l in open(sys.argv[1]) if not l.startswith('#')))\n"
         "assert rows[0][0]=='file_offset' and all(len(r)==9 for r in rows)\nprint(len(rows)-1)",
         (out / "carved.csv").string()});
    EXPECT_EQ(csv.exit_code, 0) << csv.standard_error;
    const std::string manifest = test_support::read_file_text(out / "candidates" / "candidates.sha256.csv");
    std::istringstream lines(manifest);
    std::string line;
    std::size_t checked = 0;
    while (std::getline(lines, line) && checked < 25) {
      if (line.empty() || line[0] == '#' || line.rfind("file,", 0) == 0) continue;
      std::vector<std::string> f;
      std::stringstream fields(line);
      for (std::string part; std::getline(fields, part, ',');) f.push_back(part);
      ASSERT_EQ(f.size(), 8u) << line;
      const std::string extract = (home.root() / "extract.bin").string();
      const auto dd = test_support::run_tool(
          "/usr/bin/dd", {"if=" + evidence.string(), "of=" + extract, "iflag=skip_bytes,count_bytes",
                          "skip=" + std::to_string(std::stoull(f[1], nullptr, 16)), "count=" + f[5], "status=none"});
      ASSERT_EQ(dd.exit_code, 0);
      EXPECT_EQ(test_support::read_file_text(extract), test_support::read_file_text(out / "candidates" / f[0])) << f[0];
      const auto sum = test_support::run_tool("/usr/bin/sha256sum", {(out / "candidates" / f[0]).string()});
      EXPECT_EQ(sum.standard_output.substr(0, 64), f[6]) << f[0];
      ++checked;
    }
    EXPECT_GT(checked, 0u) << name;
  }
}

// Python's own count of the 16-bit words 0x0004 at even offsets up to 64 bytes before the end, read
// with array('H') (little-endian words, swapped on a big-endian host).
constexpr char kPythonSignatureCount[] =
    "import array,sys\n"
    "b=open(sys.argv[1],'rb').read()\n"
    "a=array.array('H')\n"
    "a.frombytes(b[:len(b)//2*2])\n"
    "sys.byteorder=='big' and a.byteswap()\n"
    "print(a[:(len(b)-64)//2+1].count(4) if len(b)>=64 else 0)\n";

// A file of 4,494,305 bytes, past the first 4 MiB boundary: a small database (so that the file opens
// as evidence), then pseudo-random bytes without note signatures.
std::vector<std::uint8_t> database_then_noise(const std::filesystem::path& corpus) {
  auto database = platform::load_file_bytes(corpus / "eviskum__MFAQS-notes__sessbill.ntf");
  EXPECT_TRUE(database.ok());
  std::vector<std::uint8_t> file = test_support::random_bytes_without_signatures(4'494'305);
  if (database.ok()) std::copy((*database)->bytes().begin(), (*database)->bytes().end(), file.begin());
  return file;
}

// The test tool's signature_positions against Python's count: on a file of odd length with 04 00 at
// odd offsets, across the scan's pieces and its 4 MiB blocks, in runs and at the last offset examined
// (and one past it), and on real databases.
TEST(CarveOracle, SignaturePositionsEqualAPythonArrayCount) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  std::vector<std::uint8_t> file = database_then_noise(dir);
  const std::uint64_t piece = carving::kScanPieceBytes;
  const std::uint64_t last = file.size() - 65;  // the last even offset examined
  for (const std::uint64_t at : {2 * piece - 2, 2 * piece - 1, 2 * piece, std::uint64_t{4'194'302}, std::uint64_t{4'194'304},
                                 std::uint64_t{4'194'305}, last, last + 1, last + 2}) {
    file[at] = 0x04;
    file[at + 1] = 0x00;
  }
  for (std::size_t i = 2'000'000; i < 2'050'000; i += 2) file[i] = 0x04, file[i + 1] = 0x00;  // every even offset
  test_support::plant_notes(file, {{3'000'000, test_support::plain_note(9)}});
  const test_support::ScratchFile synthetic("carve-oracle", file);

  for (const std::filesystem::path& evidence :
       {synthetic.path(), dir / "OpenNTF__WorkflowForXPages__EmployeeReview.nsf", dir / "eviskum__MFAQS-notes__api507ug.nsf"}) {
    const auto python = test_support::run_tool("/usr/bin/python3", {"-c", kPythonSignatureCount, evidence.string()});
    ASSERT_EQ(python.exit_code, 0) << python.standard_error;
    const auto run = test_support::run_evidence_run({"carve", evidence.string(), (home.root() / "out").string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].at("signature_positions") + "\n", python.standard_output) << evidence;
    std::filesystem::remove_all(home.root() / "out");
  }
}

// The test tool's carve leaves its CARVE entry in the evidence's custody log: how far the scan got and
// what it found, a run to the end of a corpus database and one cancelled at the first 4 MiB boundary
// of a larger file.
TEST(CarveCustody, EvidenceRunRecordsTheScanInTheEvidencesLog) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  const test_support::ScratchFile large("carve-custody", database_then_noise(dir));
  const struct {
    std::filesystem::path evidence;
    std::vector<std::string> options;
    std::string coverage;
  } cases[] = {
      {dir / "eviskum__MFAQS-notes__api507ug.nsf", {}, "whole file covered"},
      {large.path(), {"--cancel-at", "4194304"}, "stopped before the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.evidence.string());
    std::vector<std::string> arguments{"carve", c.evidence.string(), (home.root() / "out").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto run = test_support::run_evidence_run(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    ASSERT_EQ(run.rows.size(), 1u);
    const std::string length = std::to_string(std::filesystem::file_size(c.evidence));
    const std::string scanned = c.options.empty() ? length : c.options[1];
    auto bytes = platform::load_file_bytes(c.evidence);
    ASSERT_TRUE(bytes.ok());
    const std::string sha256 = shared::format_sha256_hex(shared::sha256((*bytes)->bytes()));
    std::vector<custody::CustodyEntry> carves;
    for (const auto& segment : custody::list_custody_segments(sha256)) {
      for (custody::CustodyEntry& entry : custody::read_custody_entries(segment)) {
        if (entry.action == "CARVE") carves.push_back(std::move(entry));
      }
    }
    ASSERT_EQ(carves.size(), 1u);
    EXPECT_EQ(carves[0].target, c.evidence.string());
    EXPECT_EQ(carves[0].detail, scanned + " of " + length + " bytes scanned, " + run.rows[0].at("candidates") +
                                    " candidates found, " + c.coverage);
    std::filesystem::remove_all(home.root() / "out");
  }
}

// The records view's census: the records listed at the open (with a file position) and the targets
// in summary-bucket slots (without) are exactly the slots the enumeration withheld as foreign, and
// the slots it counted past its record are reported unexamined. Counted from the enumeration here,
// from the view through the test tool.
TEST(RecordCensus, RecordsAndSummarySlotTargetsAreTheForeignWithheldSlots) {
  REQUIRE_CORPUS(dir);
  test_support::ScratchHome home;
  std::uint64_t all_records = 0;
  std::uint64_t all_summary_targets = 0;
  for (const auto& path : databases(dir)) {
    auto loaded = platform::load_file_bytes(path);
    ASSERT_TRUE(loaded.ok()) << path;
    auto db = nsf::open_database((*loaded)->bytes());
    if (!db.ok()) continue;
    auto enumeration = nsf::enumerate_notes(*db);
    if (!enumeration.ok()) continue;
    std::uint64_t located = 0;
    std::uint64_t in_summary_slots = 0;
    for (const nsf::WithheldSlot& slot : enumeration->withheld) {
      if (slot.reason.as<nsf::WithheldReason::Foreign>() == nullptr) continue;
      ++(std::holds_alternative<nsf::SlotLocation::SummarySlot>(slot.location.value) ? in_summary_slots : located);
    }
    const auto run = test_support::run_evidence_run({"records", path.string(), (home.root() / "out").string()});
    ASSERT_EQ(run.exit_code, 0) << path << run.standard_error;
    ASSERT_EQ(run.rows.size(), 1u);
    const auto& summary = run.rows[0];
    EXPECT_EQ(std::stoull(summary.at("records")), located) << path;
    EXPECT_EQ(std::stoull(summary.at("unlocated")), in_summary_slots) << path;
    EXPECT_EQ(std::stoull(summary.at("unexamined")), enumeration->withheld_total - enumeration->withheld.size()) << path;
    all_records += located;
    all_summary_targets += in_summary_slots;
    std::filesystem::remove_all(home.root() / "out");
  }
  EXPECT_GT(all_records, 0u);
  EXPECT_GT(all_summary_targets, 0u);
}

}  // namespace
