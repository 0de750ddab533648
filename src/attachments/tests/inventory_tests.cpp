// The inventory worker over the fixture database, its cached form, reading bytes back, and saving.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attachments/attachments.hpp"
#include "attachments/attachments_panel.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "shared/file_io.hpp"
#include "shared/format.hpp"
#include "shared/scan_cache.hpp"
#include "shared/text.hpp"
#include "support/attachment_fixture.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;

struct Evidence {
  SharedEvidence bytes;
  SharedNotes notes;
};

Evidence open_fixture(std::uint32_t extra_notes = 0) {
  std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture(extra_notes);
  auto db = nsf::open_database(bytes);
  EXPECT_TRUE(db.ok());
  auto enumeration = nsf::enumerate_notes(*db);
  EXPECT_TRUE(enumeration.ok());
  std::vector<nsf::NoteHeader> notes = enumeration->notes;
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.note_id < b.note_id; });
  return {platform::make_file_bytes(std::move(bytes)), std::make_shared<const std::vector<nsf::NoteHeader>>(notes)};
}

// Runs the worker on this thread and collects every message it sent.
std::vector<AttachmentScanEvent> run_inventory(const Evidence& evidence, bool cancelled = false) {
  auto [job, ends] = shared::make_worker_job<AttachmentScanEvent>();
  if (cancelled) job.cancel();
  run_attachment_inventory_worker({std::move(ends), evidence.bytes, evidence.notes});
  std::vector<AttachmentScanEvent> events;
  while (auto event = job.receiver().try_receive()) events.push_back(std::move(*event));
  EXPECT_TRUE(job.receiver().closed());
  return events;
}

const AttachmentScanFinished& finished_of(const std::vector<AttachmentScanEvent>& events) {
  return std::get<AttachmentScanFinished>(events.back());
}

std::string hex_digest(const std::vector<std::uint8_t>& bytes) {
  return shared::format_sha256_hex(shared::sha256(bytes));
}

// The cache's payload: [records, total bytes].
shared::Json payload_of(const std::vector<StoredAttachment>& rows, std::uint64_t total_bytes) {
  return shared::Json::array({attachment_records_json(rows), total_bytes});
}

std::string fmt_entropy(const std::vector<std::uint8_t>& bytes) {
  return fmt::format("{:.2f}", shannon_entropy(bytes));
}

std::string read_text(const fs::path& path) { return shared::read_whole_file(path, 1u << 20).value(); }

TEST(AttachmentInventory, OneRowPerPictureAndAttachmentInBodyOrder) {
  const Evidence evidence = open_fixture();
  const std::vector<AttachmentScanEvent> events = run_inventory(evidence);
  ASSERT_EQ(events.size(), 1u);  // six notes: no progress message
  const AttachmentScanFinished& finished = finished_of(events);
  EXPECT_FALSE(finished.cancelled);
  EXPECT_EQ(finished.notes_scanned, 6u);

  const auto& files = test_support::attachment_fixture_files();
  ASSERT_EQ(finished.rows.size(), files.size());
  const std::optional<std::string_view> sniffed[] = {"png", "gif", std::nullopt, std::nullopt,
                                                     std::nullopt, "zip", std::nullopt, std::nullopt};
  const std::uint64_t note_index[] = {0, 0, 0, 1, 2, 3, 4, 5};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const StoredAttachment& row = finished.rows[i];
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(row.note_index, note_index[i]);
    EXPECT_EQ(row.rrv, files[i].note_id);
    EXPECT_EQ(row.index_in_note, files[i].index_in_note);
    EXPECT_EQ(row.name, files[i].name);
    EXPECT_EQ(row.kind, files[i].is_file ? AttachmentKind::File : AttachmentKind::Image);
    EXPECT_EQ(row.size, files[i].bytes.size());
    EXPECT_EQ(row.sha256, files[i].bytes.empty() ? "" : hex_digest(files[i].bytes));
    EXPECT_EQ(row.sniffed, sniffed[i]);
    total += files[i].bytes.size();
  }
  EXPECT_EQ(finished.total_bytes, total);
  EXPECT_TRUE(is_extension_mismatch(finished.rows[5]));  // invoice.pdf holding a ZIP archive

  AttachmentsState state;
  state.evidence_sha256 = std::string(64, 'a');
  const ScanMessageEffect effect = apply_attachment_scan_event(state, finished);
  EXPECT_TRUE(effect.final);
  EXPECT_TRUE(effect.write_cache);
  EXPECT_TRUE(state.inventory_present);
  EXPECT_EQ(attachment_scan_custody_detail(state), "8 catalogued, 1 name-only");
}

TEST(AttachmentInventory, ProgressEveryFiveHundredNotes) {
  // The fixture has six notes of its own.
  const std::pair<std::uint32_t, std::vector<std::uint64_t>> cases[] = {
      {499 - 6, {}}, {500 - 6, {500}}, {1000 - 6, {500, 1000}}};
  for (const auto& [extra, expected] : cases) {
    const std::vector<AttachmentScanEvent> events = run_inventory(open_fixture(extra));
    std::vector<std::uint64_t> progress;
    for (const auto& event : events) {
      if (const auto* p = std::get_if<AttachmentScanProgress>(&event)) {
        progress.push_back(p->notes_done);
        EXPECT_EQ(p->notes_total, extra + 6);
        EXPECT_EQ(p->found, 8u);
      }
    }
    EXPECT_EQ(progress, expected) << extra + 6 << " notes";
    EXPECT_EQ(finished_of(events).notes_scanned, extra + 6);
  }
}

TEST(AttachmentInventory, CancelledWalkIsShownButNeitherCachedNorCountedAsTheInventory) {
  const Evidence evidence = open_fixture();
  const std::vector<AttachmentScanEvent> events = run_inventory(evidence, /*cancelled=*/true);
  const AttachmentScanFinished& finished = finished_of(events);
  EXPECT_TRUE(finished.cancelled);
  EXPECT_EQ(finished.notes_scanned, 0u);

  // A cancel after some notes: the rows so far arrive and are shown.
  AttachmentScanFinished partial;
  partial.rows = finished_of(run_inventory(evidence)).rows;
  partial.rows.resize(3);
  partial.notes_scanned = 1;
  partial.cancelled = true;
  AttachmentsState state;
  state.evidence_sha256 = std::string(64, 'a');
  state.notes_total = 6;
  const ScanMessageEffect effect = apply_attachment_scan_event(state, partial);
  EXPECT_TRUE(effect.final);
  EXPECT_FALSE(effect.write_cache);
  EXPECT_FALSE(state.inventory_present);
  EXPECT_TRUE(state.stopped_early);
  EXPECT_EQ(state.rows.size(), 3u);
  EXPECT_EQ(attachment_scan_custody_detail(state),
            "3 catalogued, 0 name-only; cancelled after 1 of 6 notes, not a complete inventory");
  // No new scan starts by itself over a partial result.
  prepare_attachment_inventory(state, {evidence.bytes, evidence.notes, std::nullopt, {}});
  EXPECT_FALSE(state.receiver.has_value());
}

TEST(AttachmentInventory, FailuresNameTheStep) {
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  const Evidence evidence{platform::make_file_bytes(junk), std::make_shared<const std::vector<nsf::NoteHeader>>()};
  const std::vector<AttachmentScanEvent> events = run_inventory(evidence);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<AttachmentScanFailed>(events[0]).text, "reopen NSF: TooShort { actual: 3, required: 6 }");

  AttachmentsState state;
  apply_attachment_scan_event(state, events[0]);
  EXPECT_EQ(attachment_scan_custody_detail(state), "scan failed: reopen NSF: TooShort { actual: 3, required: 6 }");
}

TEST(AttachmentCache, CompactFormAndRoundTrip) {
  const Evidence evidence = open_fixture();
  const AttachmentScanFinished finished = finished_of(run_inventory(evidence));
  const shared::Json payload = payload_of(finished.rows, finished.total_bytes);
  const std::string text = shared::dump_json_compact(payload);
  EXPECT_TRUE(text.starts_with(std::string(R"([[{"note_index":0,"rrv":32,"index_in_note":0,"name":"image_1.png","size":75,"sha256":")") +
                hex_digest(test_support::fixture_png()) + R"(","kind":"Image","sniffed":"png"},{"note_index":0)"))
      << text.substr(0, 220);
  EXPECT_NE(text.find(R"("name":"lost.bin","size":0,"sha256":"","kind":"File","sniffed":null})"), std::string::npos);

  const auto read = read_attachment_rows_json(*shared::parse_json_strict(text), *evidence.notes);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->rows, finished.rows);
  EXPECT_EQ(read->total_bytes, finished.total_bytes);
}

TEST(AttachmentCache, RowFormsAcceptedAndRefused) {
  const Evidence evidence = open_fixture();
  const std::string digest(64, 'c');
  const std::string good = R"({"note_index":1,"rrv":36,"index_in_note":0,"name":"x.bin","size":4,"sha256":")" +
                           digest + R"(","kind":"File","sniffed":"exe"})";
  auto wrapped = [](const std::string& row) { return "[[" + row + "],4]"; };
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {R"({"sha256":")" + digest + R"(","rrv":36,"note_index":1,"index_in_note":0,"name":"x","size":4,"kind":"Image","extra":1})",
       true},
      {R"([1,36,0,"x",4,")" + digest + R"(","File",null])", true},
      {R"({"note_index":1,"rrv":36,"index_in_note":0,"name":"x","size":4,"sha256":")" + digest + R"(","kind":"file"})",
       false},
      {R"({"note_index":1,"rrv":36,"index_in_note":0,"name":"x","size":4,"sha256":")" + digest +
           R"(","kind":"File","sniffed":"docx"})",
       false},
      {R"({"note_index":6,"rrv":36,"index_in_note":0,"name":"x","size":4,"sha256":")" + digest + R"(","kind":"File"})",
       false},  // past the note list
      {R"({"note_index":1,"rrv":37,"index_in_note":0,"name":"x","size":4,"sha256":")" + digest + R"(","kind":"File"})",
       false},  // not that note's rrv
      {R"({"note_index":1,"rrv":36,"index_in_note":0,"name":"x","size":4,"kind":"File"})", false},
      {R"({"note_index":1,"rrv":36,"index_in_note":0,"name":"x","size":0,"sha256":")" + digest + R"(","kind":"File"})",
       false},
  };
  for (const auto& [row, accepted] : cases) {
    const auto json = shared::parse_json_strict(wrapped(row));
    ASSERT_TRUE(json.ok()) << row;
    EXPECT_EQ(read_attachment_rows_json(*json, *evidence.notes).ok(), accepted) << row;
  }
  EXPECT_FALSE(shared::parse_json_strict(wrapped(R"({"note_index":1,"note_index":1})")).ok());
}

class AttachmentCachePanel : public ::testing::Test {
 protected:
  test_support::ScratchHome home;
  Evidence evidence = open_fixture();
  std::string hash = shared::format_sha256_hex(shared::sha256(evidence.bytes->bytes()));
  AttachmentsInput input{evidence.bytes, evidence.notes, std::nullopt, {}};

  AttachmentsState fresh() {
    AttachmentsState state;
    state.evidence_sha256 = hash;
    return state;
  }
  void write_cache(const shared::Json& payload, unsigned version = 1) {
    ASSERT_TRUE(shared::write_scan_cache(hash, kCacheKind, kCacheKey, "/evidence/x.nsf", payload).ok());
    if (version != 1) {
      const fs::path path = *shared::make_scan_cache_path(hash, kCacheKind, kCacheKey);
      std::string text = read_text(path);
      text.replace(text.find("\"format_version\":1"), 18, "\"format_version\":" + std::to_string(version));
      std::ofstream(path, std::ios::binary) << text;
    }
  }
};

TEST_F(AttachmentCachePanel, UsableCacheIsShownWithoutAScan) {
  const AttachmentScanFinished finished = finished_of(run_inventory(evidence));
  write_cache(payload_of(finished.rows, finished.total_bytes));
  AttachmentsState state = fresh();
  prepare_attachment_inventory(state, input);
  EXPECT_FALSE(state.receiver.has_value());
  EXPECT_TRUE(state.inventory_present);
  EXPECT_EQ(state.rows, finished.rows);
  EXPECT_EQ(state.notes_done, 6u);
  ASSERT_TRUE(state.cache_captured_utc.has_value());

  rescan_attachments(state);
  EXPECT_FALSE(fs::exists(*shared::make_scan_cache_path(hash, kCacheKind, kCacheKey)));
  EXPECT_TRUE(state.rows.empty());
  prepare_attachment_inventory(state, input);
  EXPECT_TRUE(state.receiver.has_value());
}

TEST_F(AttachmentCachePanel, UnusableCacheIsRemovedAndRescanned) {
  const AttachmentScanFinished finished = finished_of(run_inventory(evidence));
  shared::Json bad_kind = payload_of(finished.rows, finished.total_bytes);
  bad_kind[0][0]["kind"] = "file";
  shared::Json bad_sniffed = payload_of(finished.rows, finished.total_bytes);
  bad_sniffed[0][0]["sniffed"] = "docx";
  shared::Json foreign = payload_of(finished.rows, finished.total_bytes);
  foreign[0][0]["note_index"] = 6;
  for (const auto& [payload, version] : {std::pair{payload_of(finished.rows, 1), 2u},
                                         std::pair{bad_kind, 1u}, std::pair{bad_sniffed, 1u}, std::pair{foreign, 1u}}) {
    write_cache(payload, version);
    AttachmentsState state = fresh();
    prepare_attachment_inventory(state, input);
    EXPECT_TRUE(state.receiver.has_value()) << shared::dump_json_compact(payload).substr(0, 80);
    EXPECT_FALSE(state.cache_captured_utc.has_value());
    EXPECT_FALSE(fs::exists(*shared::make_scan_cache_path(hash, kCacheKind, kCacheKey)));
  }
}

TEST(AttachmentUtilities, ReadingBytesBackChecksInOrder) {
  const Evidence evidence = open_fixture();
  const auto rows = finished_of(run_inventory(evidence)).rows;
  const auto bytes = evidence.bytes->bytes();
  const std::span<const nsf::NoteHeader> notes(*evidence.notes);

  auto read = read_attachment_bytes(bytes, notes, rows[2]);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, test_support::attachment_fixture_files()[2].bytes);
  EXPECT_TRUE(read_attachment_bytes(bytes, notes, rows[3])->empty());  // the missing object

  const std::vector<std::uint8_t> junk = {0x1A, 0};
  EXPECT_EQ(read_attachment_bytes(junk, notes, rows[0]).error(), "reopen NSF: TooShort { actual: 2, required: 6 }");
  StoredAttachment outside = rows[0];
  outside.note_index = notes.size();
  EXPECT_EQ(read_attachment_bytes(bytes, notes, outside).error(), "attachment points outside the note list");
  StoredAttachment past = rows[0];
  past.index_in_note = 3;
  EXPECT_EQ(read_attachment_bytes(bytes, notes, past).error(), "attachment index no longer present in the note");
}

TEST(AttachmentUtilities, SavedFileNames) {
  auto name_for = [](std::string name, std::uint32_t rrv = 0x2A, std::uint64_t index = 3) {
    StoredAttachment row;
    row.rrv = rrv;
    row.index_in_note = index;
    row.name = std::move(name);
    return make_attachment_file_name(row);
  };
  EXPECT_EQ(name_for("a:b?.txt"), "0000002A_3_a_b_.txt");
  EXPECT_EQ(name_for("..."), "0000002A_3_attachment");
  EXPECT_EQ(name_for(" . hidden . "), "0000002A_3_hidden");
  EXPECT_EQ(name_for("a:b?.txt", 0x1A2B), "00001A2B_3_a_b_.txt");
  EXPECT_EQ(name_for("tab\there\x7F\"<>|*.txt"), "0000002A_3_tab_here\x7F_____.txt");
  EXPECT_EQ(name_for("dir/sub\\f.txt"), "0000002A_3_dir_sub_f.txt");

  // Too long for a file name: whole characters are dropped before the extension.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\u00E9";  // two bytes each
  long_name += ".docx";
  const std::string shortened = name_for(long_name);
  EXPECT_LE(shortened.size(), kMaxFileNameBytes);
  EXPECT_TRUE(shortened.ends_with("\u00E9.docx"));
  EXPECT_TRUE(shared::is_valid_utf8(shortened));
  EXPECT_EQ(name_for(std::string(300, 'x')).size(), kMaxFileNameBytes);
}

TEST(AttachmentUtilities, HexDumpStringsSizesAndEntropy) {
  const std::vector<std::uint8_t> abc = {0x41, 0x42, 0x43};
  EXPECT_EQ(format_hex_dump(abc), "00000000  41 42 43 " + std::string(39, ' ') + " ABC\n");
  EXPECT_EQ(format_hex_dump(abc).size(), 63u);
  EXPECT_EQ(format_hex_dump({}), "");
  std::vector<std::uint8_t> many(300, 0x2E);
  const std::string dump = format_hex_dump(many);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 16);
  EXPECT_NE(dump.find("\n000000F0  "), std::string::npos);

  const std::string mixed = std::string("abc") + '\0' + "defghij" + '\0';
  EXPECT_EQ(extract_printable_strings(std::span(reinterpret_cast<const std::uint8_t*>(mixed.data()), mixed.size())),
            std::vector<std::string>{"defghij"});
  std::string runs;
  for (int i = 0; i < 41; ++i) runs += std::string("abcdef") + '\0';
  EXPECT_EQ(extract_printable_strings(std::span(reinterpret_cast<const std::uint8_t*>(runs.data()), runs.size())).size(),
            40u);

  const std::pair<std::uint64_t, std::string> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {5368709120ull, "5.0 GB"}, {3ull << 40, "3072.0 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_attachment_size(bytes), text) << bytes;

  EXPECT_EQ(fmt_entropy(std::vector<std::uint8_t>(512, 7)), "0.00");
  std::vector<std::uint8_t> every;
  for (int twice = 0; twice < 2; ++twice) {
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(fmt_entropy(every), "8.00");

  EXPECT_TRUE(has_image_file_extension("photo.JPEG"));
  EXPECT_FALSE(has_image_file_extension("photo.jpeg.txt"));
  EXPECT_FALSE(has_image_file_extension("png"));
}

TEST(AttachmentUtilities, ListingRule) {
  std::vector<StoredAttachment> rows(4);
  rows[0].name = "Invoice.pdf";
  rows[1].name = "Old-INVOICE.xls";
  rows[1].size = 4;
  rows[1].sniffed = "zip";
  rows[2].name = "savings.xls";
  rows[3].name = "lost.bin";
  EXPECT_EQ(list_attachment_rows(rows, false, normalise_filter("  INV ")), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(list_attachment_rows(rows, true, ""), (std::vector<std::size_t>{1}));
  EXPECT_EQ(list_attachment_rows(rows, false, ""), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(list_attachment_rows(rows, true, "savings").empty());
}

class SaveAllListed : public ::testing::Test {
 protected:
  test_support::ScratchHome home;
  Evidence evidence = open_fixture();
  std::vector<StoredAttachment> rows = finished_of(run_inventory(evidence)).rows;
  fs::path folder = home.root() / "out";
  SaveAllListed() { fs::create_directories(folder); }

  SaveAllOutcome save(const std::vector<std::size_t>& listed, SaveGuard guard = {}) {
    return save_all_listed(evidence.bytes->bytes(), *evidence.notes, rows, listed, folder, guard);
  }
};

TEST_F(SaveAllListed, WritesEveryListedFileAndItsManifest) {
  const SaveAllOutcome outcome = save({0, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_FALSE(outcome.is_error) << outcome.text;
  EXPECT_EQ(outcome.text, "Saved 7 files (1 name-only skipped). Manifest: " + (folder / kManifestName).string());
  ASSERT_EQ(outcome.written.size(), 8u);
  EXPECT_EQ(outcome.written.back(), folder / kManifestName);
  const auto& files = test_support::attachment_fixture_files();
  EXPECT_EQ(read_text(folder / "00000034_0_a_b_.txt"), std::string(files[7].bytes.begin(), files[7].bytes.end()));

  const std::string manifest = read_text(folder / kManifestName);
  EXPECT_TRUE(manifest.starts_with("rrv,index,filename,sha256,bytes,declared_ext,sniffed,mismatch\n"));
  EXPECT_NE(manifest.find("0x00000024,0,lost.bin,,0,bin,,name-only\n"), std::string::npos);
  EXPECT_NE(manifest.find("0x0000002C,0,0000002C_0_invoice.pdf," + rows[5].sha256 + ",210,pdf,zip,yes\n"),
            std::string::npos);
  EXPECT_NE(manifest.find("0x00000020,0,00000020_0_image_1.png," + rows[0].sha256 + ",75,png,png,no\n"),
            std::string::npos);
  // The 300-character name is shortened to a name the file system takes, its extension kept.
  EXPECT_TRUE(fs::exists(folder / make_attachment_file_name(rows[6])));
  EXPECT_TRUE(make_attachment_file_name(rows[6]).ends_with(".txt"));
}

TEST_F(SaveAllListed, NothingListedWritesTheHeaderOnly) {
  const SaveAllOutcome outcome = save({});
  EXPECT_FALSE(outcome.is_error);
  EXPECT_EQ(outcome.text, "Saved 0 files (0 name-only skipped). Manifest: " + (folder / kManifestName).string());
  EXPECT_EQ(read_text(folder / kManifestName), "rrv,index,filename,sha256,bytes,declared_ext,sniffed,mismatch\n");
}

TEST_F(SaveAllListed, AFailureHandsOverWhatWasWritten) {
  fs::create_directories(folder / make_attachment_file_name(rows[2]));  // a folder where a file must go
  const SaveAllOutcome outcome = save({0, 1, 2, 4});
  EXPECT_TRUE(outcome.is_error);
  EXPECT_TRUE(outcome.text.starts_with("write " + (folder / make_attachment_file_name(rows[2])).string() + ": "))
      << outcome.text;
  EXPECT_TRUE(outcome.text.ends_with("(2 files were written before this and are recorded)")) << outcome.text;
  EXPECT_EQ(outcome.written, (std::vector<fs::path>{folder / make_attachment_file_name(rows[0]),
                                                     folder / make_attachment_file_name(rows[1])}));
}

TEST_F(SaveAllListed, BytesThatNoLongerMatchTheInventoryStopTheSave) {
  rows[2].sha256 = std::string(64, '0');  // as a tampered cache would state it
  const SaveAllOutcome outcome = save({2});
  EXPECT_TRUE(outcome.is_error);
  EXPECT_NE(outcome.text.find("not to the inventory's 0000"), std::string::npos) << outcome.text;
  EXPECT_FALSE(fs::exists(folder / make_attachment_file_name(rows[2])));
}

TEST_F(SaveAllListed, TheEvidenceFileIsNeverATarget) {
  const fs::path evidence_copy = folder / make_attachment_file_name(rows[4]);
  std::ofstream(evidence_copy) << "evidence";
  const SaveAllOutcome outcome = save({4}, SaveGuard{evidence_copy});
  EXPECT_TRUE(outcome.is_error);
  EXPECT_NE(outcome.text.find("never written"), std::string::npos);
  EXPECT_EQ(read_text(evidence_copy), "evidence");
}

}  // namespace
}  // namespace attachments
