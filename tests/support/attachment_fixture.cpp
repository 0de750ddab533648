/*
 * Builds a small in-memory database from a fixed table of attachments, so that tests can compare
 * what they extract with the table's own bytes. The first three entries share one note, which is
 * assembled by hand with a rich-text body; each later entry gets a note of its own in a loop. The
 * order of the table therefore matters: the builder relies on entry 2 being the file of the first
 * note and on entries from 3 onwards standing alone.
 */
#include "support/attachment_fixture.hpp"

#include "support/nsf_image.hpp"

namespace test_support {
namespace {

// Positions in the item name list passed to build_legacy_database at the end, so both must change
// together; "Subject" is 2 there.
constexpr std::uint16_t kBodyId = 0, kFileId = 1;

std::vector<std::uint8_t> content(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  // The text has 18 characters, so the modulus never reaches the terminating NUL. The seed shifts
  // each character, which makes files differ: with seed 1, "q" becomes "r".
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>("quarterly figures "[i % 18] + seed);
  return bytes;
}

// Only the opening bytes follow a ZIP local file header; the 200 bytes after them are filler, 210
// in total, so it can be recognised but not unpacked.
std::vector<std::uint8_t> zip_bytes() {
  std::vector<std::uint8_t> bytes = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> rest = content(200, 0);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

}  // namespace

const std::vector<std::uint8_t>& fixture_png() {
  static const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xC4, 0x0F, 0xBE, 0x8B, 0x00, 0x00, 0x00, 0x12, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x38, 0xA1, 0xA1, 0xF1, 0x1F, 0x1F, 0x66, 0x18, 0x19, 0x0A, 0x00, 0xE7, 0x64,
      0x85, 0xC1, 0x6C, 0xF0, 0xA9, 0x38, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return png;
}

const std::vector<std::uint8_t>& fixture_gif() {
  static const std::vector<std::uint8_t> gif = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
      0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return gif;
}

const std::vector<AttachmentFixtureFile>& attachment_fixture_files() {
  static const std::vector<AttachmentFixtureFile> files = [] {
    // 296 characters and the four of ".txt" make the 300-character name.
    std::string long_name(296, 'n');
    long_name += ".txt";
    return std::vector<AttachmentFixtureFile>{
        {0x20, 0, "image_1.png", fixture_png(), false},
        {0x20, 1, "image_2.gif", fixture_gif(), false},
        {0x20, 2, "report.txt", content(300, 1), true},
        {0x24, 0, "lost.bin", {}, true},
        {0x28, 0, "one.bin", {0x41}, true},
        {0x2C, 0, "invoice.pdf", zip_bytes(), true},
        {0x30, 0, long_name, content(40, 2), true},
        {0x34, 0, "a:b?.txt", content(12, 3), true},
    };
  }();
  return files;
}

std::vector<std::uint8_t> build_attachment_fixture(std::uint32_t extra_notes) {
  const auto& files = attachment_fixture_files();
  std::vector<PlannedNote> notes;
  std::vector<PlannedObject> objects;
  // The first note: a rich-text body with the two pictures and a hotspot naming the file, whose
  // bytes come from the $FILE item of the same name.
  std::vector<std::uint8_t> rich = {0x01, 0x00};
  // The order of the records is the order of the attachments in the note, matching index_in_note
  // 0, 1 and 2 in the table.
  for (const auto& record : {cd_paragraph(), cd_text("Figures attached."), cd_image_header(4),
                             cd_image_segment(fixture_png()), cd_image_header(1), cd_image_segment(fixture_gif()),
                             cd_file_hotspot("report.txt")}) {
    rich.insert(rich.end(), record.begin(), record.end());
  }
  // The object's number and its 300 bytes must agree with the $FILE item in the next statement.
  objects.push_back({0x1000, files[2].bytes, std::nullopt});
  notes.push_back({0x20, 1, 0, 0, 0, 0, 1, {{kBodyId, 0x0000, rich, std::nullopt}, file_object_item(kFileId, 0x1000, "report.txt", 300)}});
  // One file per note for the rest; the missing object is never added.
  std::uint32_t object_rrv = 0x1004;
  for (std::size_t i = 3; i < files.size(); ++i) {
    // For "lost.bin" no object is stored, yet its note below still refers to one and states a size
    // of 9, which makes the reference dangle.
    if (!files[i].bytes.empty()) objects.push_back({object_rrv, files[i].bytes, std::nullopt});
    notes.push_back({files[i].note_id, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(i),
                     {file_object_item(kFileId, object_rrv, files[i].name,
                                       files[i].bytes.empty() ? 9 : static_cast<std::uint32_t>(files[i].bytes.size()))}});
    // Advances for the missing object too, so its number is not reused: "lost.bin" points to
    // 0x1004 and "one.bin" gets 0x1008.
    object_rrv += 4;
  }
  // Ids start at 0x2000, clear of the fixture's notes (0x20 to 0x34) and objects (0x1000 to
  // 0x1014).
  for (std::uint32_t n = 0; n < extra_notes; ++n) {
    notes.push_back({0x2000 + 4 * n, 1, 0, 0, 0, 0, 7, {{2, 0x0004, text_value("no body"), std::nullopt}}});
  }
  return build_legacy_database(20, notes, objects, {{"Body", 0, 1}, {"$FILE", 0, 3}, {"Subject", 5, 0}});
}

}  // namespace test_support
