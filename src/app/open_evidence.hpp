#pragma once
// Making a file the current evidence: identification from its first bytes, the whole file read
// (never written), the database opened and enumerated, the lists the views work from, the file's
// SHA-256, the examiner's marks, the session's register of sources and the custody entries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "nsf/error.hpp"
#include "nsf/bdb.hpp"
#include "nsf/note.hpp"
#include "nsf/records.hpp"

namespace app {

// The header window: the bytes identification looks at.
inline constexpr std::size_t kHeaderWindowBytes = 65'536;

// The whole open. Every outcome, good or bad, is left in the App for the views to show.
void open_evidence_file(App& app, const std::filesystem::path& path);

// Before anything is written from the evidence (an export, a report, a container, a save): the file
// must still be the file that was opened and hashed. A change found now, or earlier by a read, is
// reported once (warning notice and custody entry) and the error is the refusal to show. Nothing to
// check while no evidence is loaded.
base::Status<std::string> check_evidence_unchanged(App& app);
// Each frame: reports once a change that a read of the evidence found (a fault in the mapping past
// the file's new end, a short read).
void report_evidence_change(App& app);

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

// The row of each non-note record: the SHA-256 and sniffed kind of the bytes of a plausible record
// that lies wholly inside the evidence.
std::vector<RecordRow> build_record_rows(std::span<const nsf::NonNoteRecord> records, std::span<const std::uint8_t> evidence);
std::vector<PlausibleRecord> collect_plausible_records(std::span<const nsf::NonNoteRecord> records);

// What a folder design note's $TITLE and $Flags make of it.
struct FolderTitle {
  enum class Kind { Folder, View, Unnamed };
  Kind kind = Kind::Unnamed;
  DesignFolder folder;  // for Kind::Folder
};
FolderTitle parse_folder_title(std::string_view title, std::string_view flags, std::uint32_t note_id);

FolderIndex collect_folders(const nsf::Database& db, std::span<const nsf::NoteHeader> notes,
                            std::span<const std::string> item_names);
FolderMembership detect_folder_membership(const nsf::Database& db, std::span<const nsf::NoteHeader> notes,
                                          std::span<const std::string> item_names);
std::string_view folder_membership_name(FolderMembership membership);

// Documents (class exactly 1) with a non-summary position, in order; those whose recorded
// non-summary size disagrees with their descriptors first (stable); the first `limit` of them.
std::vector<const nsf::NoteHeader*> collect_documents_with_non_summary(std::span<const nsf::NoteHeader> notes);
void sort_notes_by_non_summary_mismatch(std::vector<const nsf::NoteHeader*>& notes, const nsf::Database& db);
std::vector<NoteLocationSample> sample_note_locations(std::span<const nsf::NoteHeader* const> notes, std::size_t limit);

// The absent-item pass over every note.
AbsentItemSummary summarize_absent_items(const nsf::Database& db, std::span<const nsf::NoteHeader> notes);

}  // namespace app
