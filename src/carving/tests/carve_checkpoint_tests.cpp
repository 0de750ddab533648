// The carve checkpoint file: what is written, what loads, what is deleted on load, and when a stored
// position may be resumed.

#include <gtest/gtest.h>

#include <fstream>

#include "carving/carve.hpp"
#include "carving/carve_checkpoint.hpp"
#include "shared/json_file.hpp"
#include "shared/scan_cache.hpp"
#include "support/carve_image.hpp"
#include "support/file_text.hpp"
#include "support/temp_env.hpp"

namespace {

// Names the cache file in these tests. It has the full length and only hex digits, which
// RemoveNeedsAFullHash depends on when it derives its malformed variants.
constexpr char kCheckpointHash[] = "cd00000000000000000000000000000000000000000000000000000000000002";

// Worked out again on each call instead of being kept in a constant, since the tests set up a
// ScratchHome of their own. Call it after the ScratchHome exists.
std::filesystem::path stored_path() {
  return *shared::make_scan_cache_path(kCheckpointHash, "carve-checkpoint", "");
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A file with two candidates and the rows validation gives for them.
struct Fixture {
  // 4096 zero bytes with notes planted at 256 and 1024, so other offsets such as 2048 hold no
  // record. The rows come from running validation on these same bytes, which is why a resume check
  // that validates again can find them equal. The arguments 5 and 6 come back as the rows' RRV
  // identifiers.
  std::vector<std::uint8_t> file = std::vector<std::uint8_t>(4096, 0);
  std::vector<carving::CarvedRow> rows;
  Fixture() {
    test_support::plant_notes(file, {{256, test_support::plain_note(5)}, {1024, test_support::plain_note(6)}});
    for (std::uint64_t at : {256u, 1024u}) rows.push_back(carving::build_carved_row(at, *nsf::validate_note_candidate(file, at)));
  }
  // In order: file length, next offset, sessions, signature positions, already enumerated, carved
  // count and the result cap flag. The default next offset is the file length, meaning the scan
  // reached the end.
  carving::CheckpointCounters counters(std::uint64_t next = 4096) const {
    return {file.size(), next, 1, 2, 0, 2, false};
  }
};

// The source path contains a real line feed. It must be stored as an escape, so the text as a
// whole has no line break.
TEST(CarveCheckpoint, WrittenCompactInTheStoredOrderAndReadBack) {
  test_support::ScratchHome home;
  const Fixture f;
  carving::save_carve_checkpoint(kCheckpointHash, "/cases/a\n.nsf", f.counters(), f.rows);
  EXPECT_EQ(stored_path().filename().string(), std::string(kCheckpointHash) + ".carve-checkpoint.e3b0c44298fc1c14.json");
  const std::string text = test_support::read_file_text(stored_path());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 tests for a prefix. The expected text stops at the capture time because
  // that differs from run to run.
  EXPECT_EQ(text.rfind("{\"format_version\":1,\"source_path\":\"/cases/a\\n.nsf\",\"captured_utc\":\"", 0), 0u);
  EXPECT_NE(text.find("\"payload\":{\"file_len\":4096,\"next_offset\":4096,\"sessions\":1,\"signature_positions\":2,"
                      "\"already_enumerated\":0,\"carved_count\":2,\"hit_result_cap\":false,\"carved\":[{\"file_offset\":256,"
                      "\"modified_unix\":["),
            std::string::npos);
  EXPECT_NE(text.find("\"non_summary\":null,\"rrv_identifier\":5,\"unid\":\"05060708090A0B0C0D0E0F1011121314\",\"note_class\":1,"
                      "\"size\":128,\"items\":0,\"modified\":\""),
            std::string::npos);

  const auto loaded = carving::load_carve_checkpoint(kCheckpointHash, f.file.size());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->checkpoint.carved, f.rows);
  EXPECT_TRUE(loaded->checks_known);
  EXPECT_TRUE(carving::checkpoint_resumable(*loaded, f.file, {}));
  // A successful load leaves the file where it is, unlike the rejected loads below.
  EXPECT_TRUE(std::filesystem::exists(stored_path()));
}

// Edits of a stored file, each with whether loading keeps it.
TEST(CarveCheckpoint, TamperedFilesAreDeletedOrLoaded) {
  // The flag loads is checked twice, once against the result of the load and once against the file
  // still being there, because a rejected file is deleted.
  struct Case {
    const char* what;
    std::function<void(shared::Json&)> edit;
    bool loads;
  };
  // Numbers sit just outside their limits: 4095 and 4097 around the 4096-byte file, 4294967296 one
  // past the largest u32, and 65536 one past the largest u16. Unknown keys and absent optional
  // fields are tolerated, while a missing required counter is not.
  const Case cases[] = {
      {"unchanged", [](shared::Json&) {}, true},
      {"file_len one byte off", [](shared::Json& j) { j["payload"]["file_len"] = 4095; }, false},
      {"next_offset past the end", [](shared::Json& j) { j["payload"]["next_offset"] = 4097; }, false},
      {"format_version 2", [](shared::Json& j) { j["format_version"] = 2; }, false},
      {"format_version 1.5", [](shared::Json& j) { j["format_version"] = 1.5; }, false},
      {"no sessions", [](shared::Json& j) { j["payload"].erase("sessions"); }, false},
      {"sessions beyond u32", [](shared::Json& j) { j["payload"]["sessions"] = 4'294'967'296ull; }, false},
      {"note_class beyond u16", [](shared::Json& j) { j["payload"]["carved"][0]["note_class"] = 65536; }, false},
      {"extra key", [](shared::Json& j) { j["payload"]["later"] = true; }, true},
      {"row optionals missing",
       [](shared::Json& j) {
         for (const char* key : {"modified_unix", "non_summary", "modified"}) j["payload"]["carved"][0].erase(key);
       },
       true},
  };
  for (const Case& c : cases) {
    test_support::ScratchHome home;
    const Fixture f;
    carving::save_carve_checkpoint(kCheckpointHash, "/e.nsf", f.counters(), f.rows);
    shared::Json json = *shared::parse_json_strict(test_support::read_file_text(stored_path()));
    c.edit(json);
    write_text(stored_path(), shared::dump_json_compact(json));
    EXPECT_EQ(carving::load_carve_checkpoint(kCheckpointHash, f.file.size()).has_value(), c.loads) << c.what;
    EXPECT_EQ(std::filesystem::exists(stored_path()), c.loads) << c.what;
  }
}

// Key order must not matter to the loader. Dropping the first character then removes the opening
// brace, which leaves text that is not JSON.
TEST(CarveCheckpoint, ReorderedKeysLoadAndUnparsableTextIsDeleted) {
  test_support::ScratchHome home;
  const Fixture f;
  carving::save_carve_checkpoint(kCheckpointHash, "/e.nsf", f.counters(), {});
  const std::string reordered =
      "{\"payload\":{\"carved\":[],\"hit_result_cap\":false,\"carved_count\":0,\"already_enumerated\":0,"
      "\"signature_positions\":0,\"sessions\":1,\"next_offset\":0,\"file_len\":4096},\"captured_utc\":\"x\","
      "\"source_path\":\"/e\",\"format_version\":1}";
  write_text(stored_path(), reordered);
  EXPECT_TRUE(carving::load_carve_checkpoint(kCheckpointHash, 4096).has_value());
  write_text(stored_path(), reordered.substr(1));
  EXPECT_FALSE(carving::load_carve_checkpoint(kCheckpointHash, 4096).has_value());
  EXPECT_FALSE(std::filesystem::exists(stored_path()));
}

// A stored file is outside input: a position is resumed only when it describes what a scan of these
// bytes would have found.
TEST(CarveCheckpoint, ResumeRevalidatesTheStoredRows) {
  test_support::ScratchHome home;
  const Fixture f;
  struct Case {
    const char* what;
    std::function<void(carving::LoadedCheckpoint&)> edit;
    bool resumable;
  };
  // Each edit breaks one condition for resuming. A next_offset of 1024 fails because the second
  // row lies at 1024 and rows must be strictly below it. Identifier 99 disagrees with the 6 that
  // validation reads from the bytes, offset 2048 holds only zeros, and a carved_count of 1 is less
  // than the two stored rows.
  const Case cases[] = {
      {"as written", [](carving::LoadedCheckpoint&) {}, true},
      {"unknown check text", [](carving::LoadedCheckpoint& l) { l.checks_known = false; }, false},
      {"row at or above next_offset", [](carving::LoadedCheckpoint& l) { l.checkpoint.next_offset = 1024; }, false},
      {"rows out of order", [](carving::LoadedCheckpoint& l) { std::swap(l.checkpoint.carved[0], l.checkpoint.carved[1]); }, false},
      {"a field changed", [](carving::LoadedCheckpoint& l) { l.checkpoint.carved[1].rrv_identifier = 99; }, false},
      {"no record at the offset", [](carving::LoadedCheckpoint& l) { l.checkpoint.carved[1].file_offset = 2048; }, false},
      {"counter below the rows", [](carving::LoadedCheckpoint& l) { l.checkpoint.carved_count = 1; }, false},
  };
  for (const Case& c : cases) {
    // The edits touch only the loaded copy, so the stored file is valid in every round and the
    // load itself must succeed.
    carving::save_carve_checkpoint(kCheckpointHash, "/e.nsf", f.counters(), f.rows);
    auto loaded = carving::load_carve_checkpoint(kCheckpointHash, f.file.size());
    ASSERT_TRUE(loaded.has_value());
    c.edit(*loaded);
    EXPECT_EQ(carving::checkpoint_resumable(*loaded, f.file, {}), c.resumable) << c.what;
  }
}

// An unknown check text is not treated like a damaged file: the checkpoint loads and stays on
// disk, and only resuming is refused.
TEST(CarveCheckpoint, MisspeltCheckTextLoadsButCannotResume) {
  test_support::ScratchHome home;
  const Fixture f;
  carving::save_carve_checkpoint(kCheckpointHash, "/e.nsf", f.counters(), f.rows);
  std::string text = test_support::read_file_text(stored_path());
  // Swaps three letters for three, so the JSON stays well formed and just the wording of a check
  // changes.
  text.replace(text.find("non-zero RRV identifier"), 3, "Non");
  write_text(stored_path(), text);
  const auto loaded = carving::load_carve_checkpoint(kCheckpointHash, f.file.size());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->checks_known);
  EXPECT_FALSE(carving::checkpoint_resumable(*loaded, f.file, {}));
  EXPECT_TRUE(std::filesystem::exists(stored_path()));
}

TEST(CarveCheckpoint, RemoveNeedsAFullHash) {
  test_support::ScratchHome home;
  const Fixture f;
  carving::save_carve_checkpoint(kCheckpointHash, "/e.nsf", f.counters(), {});
  const std::string hash(kCheckpointHash);
  // The variants are one digit short, one digit long, and of the right length with a last
  // character that is not hex.
  for (const std::string& bad : {hash.substr(1), hash + "0", hash.substr(0, 63) + "g"}) {
    carving::remove_carve_checkpoint(bad);
    EXPECT_TRUE(std::filesystem::exists(stored_path())) << bad;
  }
  carving::remove_carve_checkpoint(hash);
  EXPECT_FALSE(std::filesystem::exists(stored_path()));
}

TEST(CheckpointWriter, WritesTheNewestSaveAndLeavesNoTemporaryFile) {
  test_support::ScratchHome home;
  const Fixture f;
  {
    carving::CheckpointWriter writer(kCheckpointHash, "/e.nsf");
    writer.append_row(f.rows[0]);
    writer.save(f.counters(1024));
    writer.append_row(f.rows[1]);
    writer.save(f.counters(4096));
    // Saves are completed by the flush, so the file may be read straight after it. It must hold
    // the second save, with both rows.
    writer.flush();
    const auto loaded = carving::load_carve_checkpoint(kCheckpointHash, f.file.size());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->checkpoint.next_offset, 4096u);
    EXPECT_EQ(loaded->checkpoint.carved, f.rows);
  }
  // Runs after the writer is destroyed, so a temporary file left by either save would show up
  // here.
  for (const auto& entry : std::filesystem::directory_iterator(stored_path().parent_path())) {
    EXPECT_EQ(entry.path(), stored_path());
  }
}

// The writer serialises each row once into pieces of bounded size and hands the newest save the list
// of pieces: whatever the moments of the saves and the rows' texts, the file written is the one a
// whole save of the same rows gives, and it reads back to those rows.
TEST(CheckpointWriter, SavesAcrossFullPiecesEqualAWholeSave) {
  test_support::ScratchHome home;
  const Fixture f;
  std::vector<carving::CarvedRow> rows;
  for (std::uint64_t i = 0; i < 6000; ++i) {
    carving::CarvedRow row = f.rows[i % 2];
    // Offsets rise by 2 to keep the rows in ascending order. They run to 12254, beyond the
    // 4096-byte file, which is fine because these rows are serialised and parsed but not validated
    // against it.
    row.file_offset = 256 + 2 * i;
    if (i == 2) row.unid = "A\"\\\x01\xC3\xA9";       // quote, backslash, control, non-ASCII
    if (i == 3) row.modified = std::string("\x7F\xFF");  // and a byte that is not UTF-8
    rows.push_back(row);
  }
  // Blanks the capture time so that two texts made at different moments compare equal. The search
  // key is 16 characters long, so at + 16 is where the value begins, and this also works when the
  // value is empty.
  const auto strip_capture = [](std::string text) {
    const auto at = text.find("\"captured_utc\":\"");
    return text.erase(at, text.find('"', at + 16) - at);
  };
  carving::CheckpointWriter writer(kCheckpointHash, "/e.nsf");
  std::size_t appended = 0;
  // Covers a save with no rows, a first row without a comma, a repeated save with nothing new, and
  // two long runs. The appended counter lives outside the loop, so a row is given to the writer
  // once.
  for (const std::size_t saved : {0u, 1u, 3u, 3u, 3000u, 6000u}) {
    for (; appended < saved; ++appended) writer.append_row(rows[appended]);
    const carving::CheckpointCounters counters{f.file.size(), 2 * saved, 1, saved, 0, saved, false};
    writer.save(counters);
    writer.flush();
    std::string joined;
    for (std::size_t i = 0; i < saved; ++i) joined += (i == 0 ? "" : ",") + carving::serialise_carved_row(rows[i]);
    EXPECT_EQ(strip_capture(test_support::read_file_text(stored_path())),
              strip_capture(carving::serialise_checkpoint("/e.nsf", "", counters, joined)))
        << saved;
    // Parsed directly instead of through load_carve_checkpoint: next_offset is 2 * saved, which
    // reaches 12000, and loading rejects an offset past the 4096-byte file.
    const auto loaded = carving::parse_carve_checkpoint(test_support::read_file_text(stored_path()));
    ASSERT_TRUE(loaded.has_value()) << saved;
    ASSERT_EQ(loaded->checkpoint.carved.size(), saved);
    // Row 2, with the quote, backslash, control and non-ASCII characters, exists only once three
    // rows are saved.
    if (saved >= 3) {
      EXPECT_EQ(loaded->checkpoint.carved[2].unid, rows[2].unid);
      EXPECT_EQ(loaded->checkpoint.carved[1], rows[1]);
    }
  }
}

}  // namespace
