#pragma once
// A small database whose notes carry the attachments the inventory, the saves and the YARA scan
// must handle: two pictures and a file in one note, a file whose object is missing, a one-byte
// file, a ".pdf" holding a ZIP archive, a 300-character name and a name with ":" and "?".

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct AttachmentFixtureFile {
  std::uint32_t note_id = 0;
  std::uint64_t index_in_note = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;  // empty: the object is missing
  bool is_file = true;
};

// The attachments in inventory order (note order, then body order).
const std::vector<AttachmentFixtureFile>& attachment_fixture_files();

// The database (ODS 20) holding them, one note per group above, plus `extra_notes` documents
// without a body after them (for progress counts).
std::vector<std::uint8_t> build_attachment_fixture(std::uint32_t extra_notes = 0);

// Small real pictures: an 8 x 8 PNG and a 1 x 1 GIF.
const std::vector<std::uint8_t>& fixture_png();
const std::vector<std::uint8_t>& fixture_gif();

}  // namespace test_support
