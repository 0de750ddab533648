#pragma once
// The document exports: one run turns the notes of the current view, or of the whole database,
// into a JSON Lines file or a PST file with a SHA-256 manifest beside it, records the run in the
// custody log and reports the files it wrote.
//
// The driver reaches the examiner, the clock and the custody log only through ExportEnvironment,
// so it runs the same under the window, the test tool and tests with scripted fakes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "custody/container.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "platform/file_dialogs.hpp"
#include "pst/writer/content/pst_writer.hpp"

namespace exports {

enum class ExportFormat { Pst, JsonLines, Eml, Msg };

// By the extension of the chosen name (after its last "." unless that "." begins the name), ASCII
// case-insensitive: pst, msg and eml pick their format, anything else JSON Lines.
ExportFormat export_format_for(const std::filesystem::path& chosen);

// The evidence file's stem, or "nsf-export" without a usable one.
std::string export_base_name(const std::optional<std::filesystem::path>& evidence_path);

using Scope = std::vector<const nsf::NoteHeader*>;

// The item-name table and the value kind of each name id.
struct ItemNaming {
  std::span<const std::string> names;
  std::span<const std::uint8_t> kinds;
};

// The name an item is known by: its item-name table entry, or "0x" and the id.
std::string item_name(const ItemNaming& naming, std::uint16_t name_id);
// The value kind of a name id; Unknown for an id the table does not cover.
nsf::ValueKind item_kind(const ItemNaming& naming, std::uint16_t name_id);

// The routable address a recipient entry names: the last token holding an "@" when the entry is
// split at white space, "<" and ">"; empty without an "@".
std::string recipient_address(std::string_view entry);

// ---- Manifest ----

struct ManifestHeaderValues {
  std::string source_file;    // the evidence path as displayed, or empty
  std::string generated_utc;  // RFC 3339, "+00:00"
};

// The five header lines with the evidence SHA-256 (64 lower-case hex digits).
std::string make_manifest_header(const ManifestHeaderValues& values, std::string_view source_sha256,
                                 std::uint64_t notes_exported);

// Creates or truncates the manifest and writes the header and the rows in one write; the error is
// the system's text.
base::Status<std::string> write_manifest_file(const std::filesystem::path& path, std::string_view header,
                                              std::string_view rows);

// A manifest row: "category,artifact,sha256,bytes" and a line feed. The artifact is CSV-escaped,
// and quoted also when it holds a carriage return.
std::string manifest_row(std::string_view category, std::string_view artifact, std::span<const std::uint8_t> bytes);

// ---- Notes folder tree ----

// A Notes folder of the database: its path from the top and the UNID of its folder note (32 upper-case
// hex digits; empty when unknown).
struct NotesFolder {
  std::vector<std::string> path;
  std::string unid;
};

using FolderPath = std::vector<std::string>;

struct NotesFolderTree {
  std::vector<FolderPath> paths;  // every folder and each of its parents once, parents first
  std::map<std::uint32_t, FolderPath> membership;  // note id to the folder it is filed in
};

NotesFolderTree build_notes_folder_tree(std::span<const NotesFolder> folders);

// Files each document of the scope in the first folder of its $FolderRefs that is one of `folders`.
void fill_folder_membership(NotesFolderTree& tree, const nsf::Database& db, const Scope& scope,
                            const ItemNaming& naming, std::span<const NotesFolder> folders);

// ---- JSON Lines ----

struct JsonLinesExport {
  std::uint64_t attachments_not_read = 0;
  std::uint64_t manifest_entries = 0;
};

// Each line, with its line feed, as it is made.
using LineSink = std::function<void(std::string_view line)>;

// One compact JSON object per note of the scope, handed to `output` in scope order; the manifest's
// rows block ("category,artifact,sha256,bytes", one row per attachment and note, and the count of
// attachments not read when there are any) is handed to `rows` as it is made.
base::Result<JsonLinesExport, std::string> export_json_lines(std::span<const std::uint8_t> evidence, const Scope& scope,
                                                             const ItemNaming& naming, const LineSink& output,
                                                             const LineSink& rows);

// ---- PST ----

struct PstConversionFacts {
  std::map<std::string, std::uint64_t> folder_counts;
  std::map<std::string, std::uint64_t> unrecognised_forms;
  std::uint64_t notes_with_transport_headers_preserved = 0;
  std::uint64_t notes_with_attachments = 0;
  std::uint64_t attachments_carried = 0;
  std::uint64_t attachments_not_read = 0;
  std::uint64_t non_document_notes_skipped = 0;
  std::uint64_t deletion_stubs_skipped = 0;
  std::uint64_t bodies_with_emphasis_rendered_as_html = 0;
  std::uint64_t recipients_written = 0;
  std::uint64_t recipients_without_routable_address = 0;
  std::uint64_t filed_by_notes_folder = 0;
  std::uint64_t folder_membership_not_recovered = 0;
};

std::string write_pst_conversion_summary(const PstConversionFacts& facts);

// Windows FILETIME of a TIMEDATE (8 bytes as stored), 0 when it does not convert.
std::int64_t timedate_to_filetime(std::span<const std::uint8_t> timedate);

struct PstExport {
  std::uint64_t messages_written = 0;
  std::string rows;  // rows and conversion summary
  PstConversionFacts facts;
  std::uint64_t manifest_entries = 0;
};

struct PstExportInput {
  std::span<const std::uint8_t> evidence;
  const Scope& scope;
  ItemNaming naming;
  std::string root_folder_name;
  const NotesFolderTree* folder_tree = nullptr;  // none: filed by form
};

// The name the export root is given: the evidence stem, except where that would make it the store's
// own wastebasket.
std::string export_root_folder_name(std::string_view base_name);

// Fills `writer` with one message per document of the scope (a writer bound to a file writes each
// message there as it is added).
base::Result<PstExport, std::string> gather_pst_export(const PstExportInput& input, pst::PstWriter& writer);

// Gathers and writes the PST file to `output`, which must not exist. A file this call created is
// removed again when the export fails.
base::Result<PstExport, std::string> export_pst(const PstExportInput& input, const std::filesystem::path& output);

// ---- The driver ----

// What the driver reads of the application state.
struct ExportRequest {
  std::span<const std::uint8_t> evidence;  // empty: nothing loaded
  // The loaded file behind `evidence`, when there is one: checked for changes before the export
  // starts and read in pieces for the manifest's hash.
  const platform::FileBytes* evidence_file = nullptr;
  std::optional<std::filesystem::path> evidence_path;
  std::span<const nsf::NoteHeader> notes;  // the note list, in list order
  std::span<const std::size_t> view;       // indices into `notes`, in display order
  std::size_t unfiltered_rows = 0;
  ItemNaming naming;
  bool export_whole_database = true;
  bool export_notes_folders = false;
  std::optional<std::vector<NotesFolder>> notes_folders;  // none: the database has no Notes folders
  bool folder_membership_recorded = false;                // documents carry $FolderRefs
};

struct ExportEnvironment {
  platform::FileDialogs& dialogs;
  // Appends one custody entry (action, target, detail), stamped when appended.
  std::function<void(std::string_view, std::string_view, std::string_view)> record;
  std::function<std::chrono::system_clock::time_point()> now;
};

struct ExportStatus {
  bool succeeded = false;
  std::string text;  // "{} notes" or the failure
  std::string path;  // the export's path as displayed
};

struct ExportedFile {
  std::filesystem::path path;
  custody::ArtifactKind kind;
};

// Figures of one run, for the test tool.
struct ExportFigures {
  ExportFormat format = ExportFormat::JsonLines;
  std::uint64_t notes_in_scope = 0;
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;  // notes that make no message
  std::uint64_t failed = 0;   // notes that made no file
  std::uint64_t partial = 0;  // failure texts of files written incompletely
  std::uint64_t manifest_entries = 0;
  std::filesystem::path output;
};

struct ExportRun {
  std::optional<std::string> warning;  // for the warning notice
  std::optional<ExportStatus> status;  // none when nothing was chosen
  std::vector<ExportedFile> artifacts;
  ExportFigures figures;
};

ExportRun export_documents(const ExportRequest& request, ExportEnvironment& environment);

// "● Exported {}" with the text and path, or "⚠ Export failed: {}".
std::string export_status_line(const ExportStatus& status);

}  // namespace exports
