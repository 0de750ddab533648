// The support snapshot's census and the diagnostic extract over arbitrary bytes: the census walks
// the notes the enumeration reaches, and the extract, rendered with the census's samples and the
// open's samples, stays within its bound whatever the header and the samples state.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/support_snapshot.hpp"
#include "nsf/note.hpp"
#include "support/diagnostic_extract.hpp"

namespace {

// Six index dumps and three note headers of at most 64 KiB, 78 characters for every 16 bytes, and
// room for the fixed lines, the headings and the short dumps.
constexpr std::size_t kExtractBound = 9 * (65'536 / 16) * 78 + 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nsf::Bytes bytes(data, size);
  std::vector<nsf::NoteHeader> notes;
  std::vector<support::NonNoteRecordStart> records;
  std::vector<support::NoteHeaderSample> note_samples;
  if (auto db = nsf::open_database(bytes); db.ok()) {
    if (auto enumeration = nsf::enumerate_notes(*db); enumeration.ok()) {
      constexpr std::size_t notes_per_run = 64;  // keeps one run short on files of many notes
      for (std::size_t i = 0; i < enumeration->notes.size() && i < notes_per_run; ++i) {
        notes.push_back(enumeration->notes[i]);
        if (note_samples.size() < 3) {
          note_samples.push_back({notes.back().file_offset, notes.back().note_id, notes.back().non_summary_position});
        }
      }
      for (const nsf::WithheldSlot& slot : enumeration->withheld) {
        if (records.size() == 4) break;
        if (const auto* offset = slot.location.as<nsf::SlotLocation::ByteOffset>()) records.push_back({slot.note_id, offset->offset});
      }
    }
  }
  const support::CensusMessage census = app::run_attachment_census(bytes, notes, std::atomic<bool>{false});
  std::optional<nsf::FileHeader> header;
  if (auto parsed = nsf::parse_file_header(bytes); parsed.ok()) header = *parsed;
  std::vector<support::FailedAttachmentSample> objects;
  if (census) objects = census->failed_samples;
  const std::string extract =
      support::render_diagnostic_extract({bytes, header, records, note_samples, objects, "report\n", "1.2.89"});
  if (extract.size() > kExtractBound) std::abort();
  return 0;
}
