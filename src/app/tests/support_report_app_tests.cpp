// The support snapshot over synthetic databases: the attachment census with its failure texts and
// samples, the facts the open keeps, the census on its worker, and saving the diagnostic extract
// with its custody entries, refusing the evidence itself as destination.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "app/open_evidence.hpp"
#include "app/support_dialogs.hpp"
#include "app/support_snapshot.hpp"
#include "custody/chain_log.hpp"
#include "nsf/note.hpp"
#include "support/nsf_image.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::ItemSpec;
using test_support::PlannedNote;
using test_support::PlannedObject;

constexpr std::uint16_t kBody = 0, kFile = 1;
const std::vector<test_support::ItemName> kNames = {{"Body", 0, 1}, {"$FILE", 0, 3}, {"Subject", 5, 0}};

ItemSpec file_item(std::uint32_t rrv, const std::string& name, std::uint32_t size, std::uint16_t compression = 0) {
  return {kFile, 0x0006, test_support::file_object_value(rrv, name, size, compression), std::nullopt};
}

Bytes content(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

ItemSpec body_naming(const std::string& file_name) {
  Bytes rich = {0x01, 0x00};
  for (const Bytes& r : {test_support::cd_paragraph(), test_support::cd_file_hotspot(file_name)}) {
    rich.insert(rich.end(), r.begin(), r.end());
  }
  return {kBody, 0x0000, rich, std::nullopt};
}

// Two documents: one object read twice, one with compression 3, a zero-byte attachment named in
// the body, a reference to a missing object and one object nobody refers to.
Bytes census_fixture(std::uint32_t ods) {
  const std::vector<PlannedObject> objects = {{0x1000, content(300), std::nullopt},
                                              {0x1004, content(40), std::nullopt},
                                              {0x1008, {}, std::nullopt},
                                              {0x100C, content(10), std::nullopt}};
  const PlannedNote first{0x20, 1, 0, 0, 0, 0, 1,
                          {body_naming("empty.bin"), file_item(0x1000, "a.bin", 300), file_item(0x1004, "packed.bin", 40, 3),
                           file_item(0x1008, "empty.bin", 0), file_item(0x2000, "gone.bin", 9)}};
  const PlannedNote second{0x24, 1, 0, 0, 0, 0, 5, {file_item(0x1000, "again.bin", 300)}};
  return ods > 40 ? test_support::build_newer_content_database(ods, {first, second}, objects, kNames)
                  : test_support::build_legacy_database(ods, {first, second}, objects, kNames);
}

std::vector<nsf::NoteHeader> notes_of(const Bytes& bytes) {
  auto db = nsf::open_database(bytes);
  return nsf::enumerate_notes(*db)->notes;
}

std::uint64_t offset_of(const Bytes& bytes, std::uint32_t rrv) {
  auto db = nsf::open_database(bytes);
  return *nsf::build_note_offset_map(*db).find(rrv);
}

TEST(SupportCensus, CountsEveryReferenceAndEveryObject) {
  for (const std::uint32_t ods : {20u, 43u}) {
    SCOPED_TRACE(ods);
    const Bytes bytes = census_fixture(ods);
    const std::atomic<bool> cancel{false};
    const support::CensusMessage census = app::run_attachment_census(bytes, notes_of(bytes), cancel);
    ASSERT_TRUE(census.has_value());
    EXPECT_EQ(census->verified, 3u);  // 0x1000 twice, the zero-byte 0x1008 once
    const std::vector<std::pair<std::string, std::uint64_t>> failures = {{"compression 3", 1}, {"object not found", 1}};
    EXPECT_EQ(census->failures, failures);
    // Only the failure whose object the map knows becomes a sample.
    const std::vector<support::FailedAttachmentSample> samples = {{offset_of(bytes, 0x1004), 0x1004, 40}};
    EXPECT_EQ(census->failed_samples, samples);
    EXPECT_EQ(census->objects_in_file, 4u);
    EXPECT_EQ(census->objects_not_referenced, 1u);  // 0x100C; 0x1000 counts once however often it is named
    // The body lists the note's file attachments: the zero-byte one and the two that cannot be read.
    EXPECT_EQ(census->body_attachments_without_bytes, 3u);
    EXPECT_EQ(census->undecodable_file_items, 0u);
    EXPECT_EQ(census->non_summary_mismatches, 0u);
  }
}

TEST(SupportCensus, ACancelledWalkGivesNoCensus) {
  const Bytes bytes = census_fixture(20);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(app::run_attachment_census(bytes, notes_of(bytes), cancel).has_value());
  const Bytes not_a_database(4096, 0);
  EXPECT_FALSE(app::run_attachment_census(not_a_database, {}, std::atomic<bool>{false}).has_value());
}

TEST(SupportCensus, NonSummarySizesAreSummedAfterTheLayoutsHeader) {
  // A note with a non-summary value, in the 72-byte header layout below ODS 20 and the 84-byte one
  // from ODS 20: the sizes add up, and a recorded size made wrong is found in both.
  const PlannedNote note{0x20, 1, 0, 0, 0, 0, 1,
                         {{2, 0x0004, test_support::text_value("subject"), std::nullopt},
                          {2, 0x0000, test_support::text_value("a longer non-summary text"), std::nullopt}}};
  for (const std::uint32_t ods : {17u, 20u}) {
    SCOPED_TRACE(ods);
    Bytes bytes = test_support::build_legacy_database(ods, {note}, {}, kNames);
    std::vector<nsf::NoteHeader> notes = notes_of(bytes);
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_NE(notes[0].non_summary_size, 0u);
    EXPECT_EQ(app::run_attachment_census(bytes, notes, std::atomic<bool>{false})->non_summary_mismatches, 0u);
    notes[0].non_summary_size += 2;
    EXPECT_EQ(app::run_attachment_census(bytes, notes, std::atomic<bool>{false})->non_summary_mismatches, 1u);
  }
}

TEST(SupportCensus, FailureTextsOfTheReader) {
  using E = nsf::AttachmentError;
  using H = nsf::HuffmanError;
  const std::pair<E, std::string> cases[] = {
      {E{E::Huffman{H{H::NoChecksum{}}}}, "huffman: no checksum"},
      {E{E::Huffman{H{H::BadTable{}}}}, "huffman: bad table"},
      {E{E::Huffman{H{H::RanShort{5}}}}, "huffman: ran short"},
      {E{E::Huffman{H{H::ChecksumMismatch{1, 2}}}}, "huffman: checksum mismatch"},
      {E{E::ObjectNotFound{}}, "object not found"},
      {E{E::StoredObjectShort{}}, "stored object shorter than the file"},
      {E{E::UnsupportedCompression{3}}, "compression 3"},
      {E{E::Sha1Mismatch{}}, "SHA-1 mismatch"},
      {E{E::Encrypted{}}, "encrypted"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(app::census_error_text(error), text);
}

class SupportSnapshot : public ::testing::Test {
 protected:
  SupportSnapshot() : app_(app::App::create_state(dialogs_)) {}

  std::filesystem::path write_evidence(const Bytes& bytes, const std::string& name) {
    const std::filesystem::path path = home_.root() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  void snapshot_and_wait() {
    app::take_support_snapshot(app_);
    for (int i = 0; i < 2000 && support::census_pending(*app_.support_dialog); ++i) {
      support::poll_census(*app_.support_dialog);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(support::census_pending(*app_.support_dialog));
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<custody::CustodyEntry> custody_entries() const {
    return custody::read_custody_entries(custody::make_custody_log_path(app_.evidence_sha256));
  }

  test_support::ScratchHome home_;
  test_support::ScriptedFileDialogs dialogs_;
  app::App app_;
};

TEST_F(SupportSnapshot, BeforeAnyOpenTheReportStandsAndTheExtractIsRefused) {
  app::take_support_snapshot(app_);
  ASSERT_TRUE(app_.support_dialog.has_value());
  const support::SupportDialogState& state = *app_.support_dialog;
  EXPECT_FALSE(support::census_pending(state));
  EXPECT_FALSE(state.census.has_value());
  const std::string report = support::render_support_report(state);
  EXPECT_NE(report.find("\nODS: not parsed\nDatabase flags: -\nDatabase class: -\nRRV bucket size: -\nSummary bucket "
                        "size: -\nByte backing: not loaded\nEnumeration: did not run\nNote walk error: none\nOS: "),
            std::string::npos);
  app::save_diagnostic_extract(app_);
  EXPECT_TRUE(dialogs_.asked().empty());
  EXPECT_EQ(state.extract_outcome.kind, support::SaveOutcome::Kind::Failed);
  EXPECT_EQ(state.extract_outcome.text, "no database is loaded");
  ASSERT_EQ(app_.custody.held_entries.size(), 1u);
  EXPECT_EQ(app_.custody.held_entries[0].action, "SUPPORT_EXTRACT_FAILED");
  EXPECT_EQ(app_.custody.held_entries[0].target, "");
  EXPECT_EQ(app_.custody.held_entries[0].detail, "no database is loaded");
}

TEST_F(SupportSnapshot, FactsOfTheOpenAndAWithheldName) {
  const Bytes bytes = census_fixture(20);
  const std::string name = "custodian-Zq7xWv-private.nsf";
  const std::filesystem::path evidence = write_evidence(bytes, name);
  app::open_evidence_file(app_, evidence);
  snapshot_and_wait();
  support::SupportDialogState& state = *app_.support_dialog;
  EXPECT_EQ(state.byte_backing, "read into memory");
  EXPECT_EQ(state.file_name, name);
  EXPECT_EQ(state.file_size, bytes.size());
  EXPECT_EQ(state.ods, nsf::format_ods_version(nsf::Ods{20}));
  ASSERT_TRUE(state.census.has_value());
  EXPECT_EQ(state.census->verified, 3u);
  ASSERT_TRUE(state.enumeration.has_value());
  EXPECT_EQ(state.enumeration->resolved, 2u);
  EXPECT_EQ(state.os, app::operating_system_text());
  EXPECT_NE(state.os, "unknown");

  const std::filesystem::path target = home_.root() / "extract.txt";
  dialogs_.answer(target);
  app::save_diagnostic_extract(app_);
  ASSERT_EQ(state.extract_outcome.kind, support::SaveOutcome::Kind::Saved) << state.extract_outcome.text;
  const std::string extract = read_file(target);
  EXPECT_EQ(extract, app::render_extract_for(app_, state));
  // The census's failed sample is dumped, the file name appears nowhere while withheld.
  EXPECT_NE(extract.find("== Undecoded attachment object RRV 4100 (declared file size 40)"), std::string::npos);
  for (const std::string& text : {support::render_support_report(state), extract}) {
    EXPECT_EQ(text.find("Zq7xWv"), std::string::npos);
  }
  ASSERT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_EQ(dialogs_.asked()[0].request.title, "Save diagnostic extract");
  EXPECT_EQ(dialogs_.asked()[0].request.file_name, "nsf-support-extract.txt");
  const auto entries = custody_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().action, "SUPPORT_EXTRACT");
  EXPECT_EQ(entries.back().target, target.string());
  EXPECT_EQ(entries.back().detail,
            "index tables, field-name table, up to 4 non-note record starts, up to 3 note headers");
}

TEST_F(SupportSnapshot, TheEvidenceIsRefusedAsDestinationUnderAnyName) {
  const Bytes bytes = census_fixture(20);
  const std::filesystem::path evidence = write_evidence(bytes, "evidence.nsf");
  const std::filesystem::path linked = home_.root() / "other-name.txt";
  std::filesystem::create_hard_link(evidence, linked);
  app::open_evidence_file(app_, evidence);
  snapshot_and_wait();
  for (const std::filesystem::path& target : {evidence, linked}) {
    SCOPED_TRACE(target);
    dialogs_.answer(target);
    app::save_diagnostic_extract(app_);
    const support::SupportDialogState& state = *app_.support_dialog;
    EXPECT_EQ(state.extract_outcome.kind, support::SaveOutcome::Kind::Failed);
    EXPECT_EQ(state.extract_outcome.text, "the chosen file is the open evidence; nothing was written");
    EXPECT_EQ(read_file(evidence), std::string(bytes.begin(), bytes.end()));
    const auto entries = custody_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().action, "SUPPORT_EXTRACT_FAILED");
    EXPECT_EQ(entries.back().target, "");
  }
}

TEST_F(SupportSnapshot, SendAndSaveWaitForTheCensusAndAnOpenClosesTheDialog) {
  const Bytes bytes = census_fixture(20);
  const std::filesystem::path evidence = write_evidence(bytes, "evidence.nsf");
  app::open_evidence_file(app_, evidence);
  // A census that has not arrived: the dialog's send and save do nothing.
  support::SupportDialogState state = app::gather_support_facts(app_);
  auto [job, ends] = shared::make_worker_job<support::CensusMessage>();
  state.census_job = std::move(job);
  app_.support_dialog = std::move(state);
  app::send_support_report(app_);
  app::save_diagnostic_extract(app_);
  EXPECT_FALSE(app_.support_dialog->sending);
  EXPECT_TRUE(dialogs_.asked().empty());
  EXPECT_EQ(app_.support_dialog->extract_outcome.kind, support::SaveOutcome::Kind::None);
  // Opening a file closes the dialog and cancels its census.
  app::open_evidence_file(app_, evidence);
  EXPECT_FALSE(app_.support_dialog.has_value());
  EXPECT_TRUE(ends.cancel->load());
}

}  // namespace
