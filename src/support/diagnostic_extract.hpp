#pragma once
// The diagnostic extract: a text file the examiner may save from the support dialog and attach to
// an e-mail. It repeats the support report and adds the decoded file-header fields and hex dumps
// of the index structures, of a few records that are not notes, of sampled note headers with the
// start of what their non-summary pointer names, and of attachment objects that failed to decode.
// It never copies a byte of the database header region. Every offset and length is clamped to the
// file, so rendering never fails and the text stays bounded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nsf/database.hpp"
#include "support/support_report.hpp"

namespace support {

// An index slot that holds a record other than a note.
struct NonNoteRecordStart {
  std::uint32_t rrv_id = 0;
  std::uint64_t file_offset = 0;
};

// A note whose header is dumped, with its non-summary position as stored.
struct NoteHeaderSample {
  std::uint64_t file_offset = 0;
  std::uint32_t rrv_id = 0;
  std::uint32_t non_summary_position = 0;
};

struct ExtractInputs {
  std::span<const std::uint8_t> evidence;
  std::optional<nsf::FileHeader> header;                 // none when the header did not parse
  std::span<const NonNoteRecordStart> non_note_records;  // the first 4 are used
  std::span<const NoteHeaderSample> notes;               // the first 3 are used
  std::span<const FailedAttachmentSample> undecoded_objects;  // the first 4 are used
  std::string_view report;                               // exactly as render_support_report made it
  std::string_view version;                              // the viewer's version
};

std::string render_diagnostic_extract(const ExtractInputs& inputs);

// Appends one section: its heading line and the bytes from `offset`, at most `length` of them and
// never past the end of the file, 16 to a row of 77 characters.
void write_hex_section(std::string& out, std::span<const std::uint8_t> evidence, std::string_view name,
                       std::uint64_t offset, std::uint64_t length);

// How many bytes of a sampled note the extract dumps: the reader's note header length for the
// file's layout, and up to ODS 40 also 8 bytes per item descriptor (the item count at offset + 50),
// at most 65,536 bytes in all.
std::uint64_t note_header_dump_length(std::span<const std::uint8_t> evidence, nsf::Ods ods, std::uint64_t offset);

}  // namespace support
