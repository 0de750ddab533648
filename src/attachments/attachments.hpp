#pragma once
// The attachment inventory: its rows, the worker that builds them, their cached JSON form, and the
// small operations the attachments panel, the saves and the YARA scan apply to them.
//
// Everything here is free of the toolkit: the panel (attachments_panel) draws from this state and
// hands its requests back to functions here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "nsf/database.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "shared/channel.hpp"
#include "shared/worker_job.hpp"
#include "shared/json_file.hpp"

namespace attachments {

// Whether the text ends with one of the endings (byte comparison).
bool ends_with_any(std::string_view text, std::span<const std::string_view> endings);

// The extension of the name's final path component ("/" or "\" separate components, a trailing
// separator is ignored), lower-cased in ASCII. None without a ".", when the only "." opens the
// component, or for ".."; empty for a component ending in ".".
std::optional<std::string> extract_lowercase_extension(std::string_view name);

// Whether content of the sniffed kind may carry the (lower-cased) extension.
bool matches_declared_extension(std::string_view kind, std::string_view extension);

// ---------------------------------------------------------------------------------------------
// Inventory rows

enum class AttachmentKind : std::uint8_t { Image = 0, File = 1 };

// One attachment of one note. `sniffed` always refers to one of the fixed content kind words.
struct StoredAttachment {
  std::uint64_t note_index = 0;     // position in the shared note list
  std::uint32_t rrv = 0;            // the note's RRV identifier
  std::uint64_t index_in_note = 0;  // position in the note body's attachment list
  std::string name;
  std::uint64_t size = 0;  // 0: the note names a file whose bytes did not come with it
  std::string sha256;      // 64 lower-case hex digits; empty when size is 0
  AttachmentKind kind = AttachmentKind::File;
  std::optional<std::string_view> sniffed;
  bool operator==(const StoredAttachment&) const = default;
};

// The fixed word for a content kind name, or none when the text is not one of the fourteen.
std::optional<std::string_view> canonical_content_kind(std::string_view text);

bool is_name_only(const StoredAttachment& row);
// A sniffed kind and a declared extension that do not fit each other.
bool is_extension_mismatch(const StoredAttachment& row);

// ---------------------------------------------------------------------------------------------
// The inventory worker

using SharedNotes = std::shared_ptr<const std::vector<nsf::NoteHeader>>;
using SharedEvidence = std::shared_ptr<const platform::FileBytes>;

struct AttachmentScanProgress {
  std::uint64_t notes_done = 0;
  std::uint64_t notes_total = 0;
  std::uint64_t found = 0;
};
struct AttachmentScanFinished {
  std::vector<StoredAttachment> rows;
  std::uint64_t notes_scanned = 0;
  std::uint64_t total_bytes = 0;
  // The walk stopped at the cancel flag before the last note: the rows are a partial inventory.
  bool cancelled = false;
};
struct AttachmentScanFailed {
  std::string text;
};
using AttachmentScanEvent = std::variant<AttachmentScanProgress, AttachmentScanFinished, AttachmentScanFailed>;

inline constexpr std::uint64_t kProgressEveryNotes = 500;

struct AttachmentScanJob {
  shared::WorkerEnds<AttachmentScanEvent> ends;  // the channel's sending end and the cancel flag
  SharedEvidence evidence;
  SharedNotes notes;
};

// The walk over every note: one row per picture and attachment of each rendered body. Keeps only
// each content's length, digest and kind, never its bytes. Every exit sends its final message
// unless the receiving end has gone.
void run_attachment_inventory_worker(AttachmentScanJob job);

// ---------------------------------------------------------------------------------------------
// The cached form: the payload of the "attachments" result cache, [[rows...], total_bytes]

inline constexpr std::string_view kCacheKind = "attachments";
inline constexpr std::string_view kCacheKey = "all";

// The rows as the cache's record array, in row order, each object with its keys in the fixed order.
shared::Json attachment_records_json(const std::vector<StoredAttachment>& rows);

struct CachedInventory {
  std::vector<StoredAttachment> rows;
  std::uint64_t total_bytes = 0;
};

// Reads a payload back. A row is an object with the eight keys in any order (unknown keys skipped,
// a missing sniffed read as none) or an array of the eight values. Refused: any other shape, a
// kind other than "File"/"Image", a sniffed word that is not a content kind, and rows that do not
// belong to this note list (a note_index outside it, or an rrv that is not that note's).
base::Result<CachedInventory> read_attachment_rows_json(const shared::Json& payload,
                                                        std::span<const nsf::NoteHeader> notes);

// ---------------------------------------------------------------------------------------------
// Utilities

// Whether the name, lower-cased in ASCII, ends in one of the picture extensions.
bool has_image_file_extension(std::string_view name);

// The attachment's bytes read afresh from the evidence: the note at note_index, its rendered body,
// the entry at index_in_note (empty bytes when that entry's content could not be extracted).
base::Result<std::vector<std::uint8_t>> read_attachment_bytes(std::span<const std::uint8_t> evidence,
                                                              std::span<const nsf::NoteHeader> notes,
                                                              const StoredAttachment& row);
// The same over a Database already open on the evidence, for callers that read many rows: opening
// one per row would build the database's note map once per row.
base::Result<std::vector<std::uint8_t>> read_attachment_bytes(const nsf::Database& db,
                                                              std::span<const nsf::NoteHeader> notes,
                                                              const StoredAttachment& row);

// The longest file name written into a folder, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The cleaned form of an evidence name: control characters and "*/:<>?\| and the double quote
// become "_", white space is trimmed, full stops are removed from both ends; "attachment" when
// nothing is left.
std::string clean_attachment_name(std::string_view name);

// "{rrv:08X}_{index}_{cleaned name}", shortened to kMaxFileNameBytes by dropping whole characters
// before the extension so that the extension survives.
std::string make_attachment_file_name(const StoredAttachment& row);

// Offset, hex and ASCII of at most the first 256 bytes, 16 a line.
std::string format_hex_dump(std::span<const std::uint8_t> bytes);

// Runs of at least 6 bytes in 0x20..0x7E, in order, at most 40.
std::vector<std::string> extract_printable_strings(std::span<const std::uint8_t> bytes);

// "{} B" below 1024, else "{:.1} {}" with KB, MB or GB (steps of 1024, GB the last).
std::string format_attachment_size(std::uint64_t bytes);

// Shannon entropy in bits per byte; 0 for no bytes.
double shannon_entropy(std::span<const std::uint8_t> bytes);

// The rows the list shows, in row order. `filter` is already trimmed and lower-cased.
std::vector<std::size_t> list_attachment_rows(std::span<const StoredAttachment> rows, bool mismatches_only,
                                              std::string_view filter);

// The filter as typed, trimmed of white space and lower-cased in ASCII.
std::string normalise_filter(std::string_view typed);

// ---------------------------------------------------------------------------------------------
// Saving

// A file the session wrote, handed to the shell for its custody entry and the artifact list.
struct PendingSave {
  std::filesystem::path path;
};

inline constexpr std::string_view kManifestName = "attachments.sha256.csv";

struct SaveAllOutcome {
  bool is_error = false;
  std::string text;
  // Every file written, in order, the manifest last when it was written; also after a failure,
  // so that whatever was written is recorded.
  std::vector<std::filesystem::path> written;
};

// What a save is refused to overwrite: the evidence file (same device and inode).
struct SaveGuard {
  std::optional<std::filesystem::path> evidence_path;
};

// SAVE ALL LISTED: each listed row with content read back, checked against its inventory digest
// and written under make_attachment_file_name; then the manifest of every listed row.
SaveAllOutcome save_all_listed(std::span<const std::uint8_t> evidence, std::span<const nsf::NoteHeader> notes,
                               std::span<const StoredAttachment> rows, std::span<const std::size_t> listed,
                               const std::filesystem::path& folder, const SaveGuard& guard);

// Whether a written file is flushed to disk at once, or by a later sync of its file system.
enum class FlushMode { File, Later };

// Writes `bytes` to `target` (creating or replacing it), refusing the evidence file itself.
// The error is the system's text (or the refusal).
base::Status<> write_saved_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const SaveGuard& guard, FlushMode flush = FlushMode::File);

}  // namespace attachments
