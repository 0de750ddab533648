// A cached attachment inventory from a user-writable folder: reading it must accept only rows that
// belong to the note list and read back as written, or refuse it, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "attachments/attachments.hpp"
#include "shared/scan_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<nsf::NoteHeader> notes = [] {
    std::vector<nsf::NoteHeader> list(3);
    list[0].note_id = 32;
    list[1].note_id = 36;
    list[2].note_id = 40;
    return list;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<shared::Envelope> envelope = shared::parse_envelope(text);
  const base::Result<shared::Json> bare = shared::parse_json_strict(text);
  const shared::Json* payloads[] = {envelope ? &envelope->payload : nullptr, bare ? &*bare : nullptr};
  for (const shared::Json* payload : payloads) {
    if (payload == nullptr) continue;
    const auto read = attachments::read_attachment_rows_json(*payload, notes);
    if (!read) continue;
    for (const auto& row : read->rows) {
      if (row.note_index >= notes.size() || notes[row.note_index].note_id != row.rrv) __builtin_trap();
    }
    const shared::Json again = shared::Json::array({attachments::attachment_records_json(read->rows), read->total_bytes});
    const auto reread = attachments::read_attachment_rows_json(again, notes);
    if (!reread || reread->rows != read->rows) __builtin_trap();
  }
  return 0;
}
