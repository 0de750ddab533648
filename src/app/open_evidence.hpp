#pragma once
// Making a file the current evidence: identification from its first bytes, the whole file read
// (never written), the database opened and enumerated, the lists the views work from, the file's
// SHA-256, the examiner's marks, the session's register of sources and the custody entries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "app/app.hpp"
#include "nsf/error.hpp"
#include "nsf/note.hpp"

namespace app {

// Files larger than this are mapped rather than copied, where mapping is safe.
inline constexpr std::uint64_t kSnapshotLimitBytes = 268'435'456;
// The header window: the bytes identification looks at.
inline constexpr std::size_t kHeaderWindowBytes = 65'536;

// The whole open. Every outcome, good or bad, is left in the App for the views to show.
void open_evidence_file(App& app, const std::filesystem::path& path);

// Whether the first bytes are a database's: the database-header size, or why not.
base::Result<std::uint32_t, nsf::NsfError> identify_header_window(std::span<const std::uint8_t> window);

// The unsupported-file report prepared from the header window.
UnsupportedFileDialogState prepare_unsupported_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> window, std::string reason,
                                                    std::uint64_t size_on_disk);

// Stale, unreadable and other withheld slots among those recorded.
WithheldCensus count_withheld(const nsf::NoteEnumeration& enumeration);
// Withheld slots whose record is not a note, counted by the record's signature.
std::map<std::uint16_t, std::uint64_t> count_records_by_signature(std::span<const nsf::WithheldSlot> withheld);
// The first `limit` such slots that have a file position.
std::vector<NonNoteSlotSample> sample_non_note_slots(std::span<const nsf::WithheldSlot> withheld, std::size_t limit);

}  // namespace app
