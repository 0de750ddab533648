#pragma once
// The application state: everything the program knows during a run. One App exists per run; the
// UI thread creates it before the first frame and calls update() once per frame.
//
// The state itself holds no toolkit types. Views draw from it and hand back requests; the
// functions beside it decide what those requests do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "attachments/attachments_panel.hpp"
#include "attachments/yara_panel.hpp"
#include "carving/carve.hpp"
#include "carving/raw_explorer.hpp"
#include "carving/records.hpp"
#include "custody/chain_log.hpp"
#include "correspondence/comm_map.hpp"
#include "correspondence/timeline.hpp"
#include "exports/docs.hpp"
#include "exports/report_panel.hpp"
#include "custody/container.hpp"
#include "custody/container_panel.hpp"
#include "custody/custody_panel.hpp"
#include "notes/note_detail.hpp"
#include "notes/note_list.hpp"
#include "nsf/database.hpp"
#include "nsf/diagnosis.hpp"
#include "nsf/note.hpp"
#include "platform/evidence_file.hpp"
#include "platform/dropped_files.hpp"
#include "platform/file_dialogs.hpp"
#include "search/case_sources.hpp"
#include "search/cross_search.hpp"
#include "search/search.hpp"
#include "shared/display_time.hpp"
#include "support/support_report.hpp"
#include "support/unsupported_file_report.hpp"
#include "app/notices.hpp"
#include "ui/about.hpp"
#include "ui/palette.hpp"

struct ImVec2;

namespace app {

inline constexpr std::string_view kProductName = "Tarnwick Zaruverov RID Azorad";
inline constexpr std::string_view kProductId = "tarnwick-rid-azorad";
inline constexpr std::string_view kVersion = "1.2.89";
inline constexpr std::string_view kWindowTitle = "Tarnwick Zaruverov RID Azorad - READ-ONLY";

// The tools with a view of their own; exactly one view flag is set after any choice on the rail.
enum class Tool {
  Search,
  CommMap,
  Attachments,
  Carve,
  Records,
  Timeline,
  CrossSearch,
  CustodyLog,
  Container,
  Report,
  Yara,
};
inline constexpr std::size_t kToolCount = 11;

class ToolViews {
 public:
  // Sets the tool's flag and clears the other ten.
  void select(Tool tool);
  void close(Tool tool) { flags_[index(tool)] = false; }
  bool shown(Tool tool) const { return flags_[index(tool)]; }
  // The tool whose flag is set, if any.
  std::optional<Tool> selected() const;

 private:
  static std::size_t index(Tool tool) { return static_cast<std::size_t>(tool); }
  std::array<bool, kToolCount> flags_{};
};

// What the first bytes of the evidence file said.
struct NotIdentifiedYet {};
struct Identified {
  std::uint32_t db_header_size = 0;
};
struct NotIdentified {
  std::string reason;
};
using Identification = std::variant<NotIdentifiedYet, Identified, NotIdentified>;

// Counts over the withheld slots the enumeration recorded.
struct WithheldCensus {
  std::uint64_t stale = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t other = 0;
};

// A withheld slot whose record is not a note, with where it lies.
struct NonNoteSlotSample {
  std::uint32_t rrv_id = 0;
  std::uint64_t byte_location = 0;
};

using carving::RecordRow;

struct NonNoteRecordsState {
  std::vector<RecordRow> rows;
  std::uint64_t summary_slots = 0;  // Foreign slots located by a summary slot: no file position
  std::uint64_t unexamined_slots = 0;  // withheld slots beyond the enumeration's record: never examined
};

// A folder design note of the database.
struct DesignFolder {
  std::string name;  // the last path component
  std::vector<std::string> aliases;
  std::vector<std::string> path;  // components from the top
  std::string flags;
  std::uint32_t note_id = 0;
  bool hidden = false;  // the title began with "("
};

struct FolderIndex {
  std::vector<DesignFolder> folders;
  std::uint64_t views = 0;            // view notes that are not folders
  std::uint64_t unnamed_folders = 0;  // folder notes that yield no path component
};

// Whether documents record the folders they are in.
enum class FolderMembership : std::uint8_t { FolderRefs = 0, Unavailable = 1 };

// Notes that declare more items than have values, and summary values past the end of a record.
struct AbsentItemSummary {
  std::uint64_t notes_with_value_past_end = 0;
  std::uint64_t values_past_end = 0;
  std::uint64_t items_declared_not_present = 0;
  std::uint64_t notes_with_fewer_items = 0;
  std::map<std::uint16_t, std::uint64_t> values_past_end_by_name_id;
};

// Where a document with a non-summary area lies.
struct NoteLocationSample {
  std::uint64_t file_offset = 0;
  std::uint32_t note_id = 0;
  std::uint32_t non_summary_position = 0;
};

// The unsupported-file dialog of a file that failed identification, and the support dialog.
using UnsupportedFileDialogState = support::UnsupportedFileDialogState;
using SupportDialogState = support::SupportDialogState;

// A record the RRV table points at that is not a note and looks sound.
struct PlausibleRecord {
  std::uint64_t file_offset = 0;
  std::uint32_t rrv_id = 0;
  std::uint32_t stated_length = 0;
};

// Read-only lists shared with worker threads: an open installs new lists and never changes these.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

template <class T>
SharedList<T> empty_shared_list() {
  return std::make_shared<const std::vector<T>>();
}

// The selected note decoded for the detail view, kept until the selection or the evidence changes.
struct SelectedNoteCache {
  std::size_t index = 0;
  const platform::FileBytes* evidence = nullptr;
  std::optional<std::variant<notes::NoteDetail, std::string>> view;  // the detail or why it failed
};

// What the worker intake asks of the window loop after a frame.
struct WorkerRepaint {
  bool immediate = false;       // messages arrived: draw the next frame at once
  bool within_100ms = false;    // a job still runs: draw again within 100 ms even without input
};

// A file an action of this run wrote, as the container and report views offer it.
using SessionArtifact = custody::SessionArtifact;

// Appends the artifact, made from the evidence with this SHA-256 (empty when none is open), unless
// one with an equal path (compared component by component) is listed. A listed path written again
// from another evidence now holds that evidence's file: its entry is credited to it.
void record_artifact(std::vector<SessionArtifact>& artifacts, const std::filesystem::path& path,
                     custody::ArtifactKind kind, std::string_view evidence_sha256);

// The input of one frame that does not come through the toolkit.
struct FrameInput {
  std::vector<platform::DroppedItem> dropped;  // in the order the window system gave them
};

struct App {
  // Builds the state before the first frame: theme, fonts, visuals, settings, the shared lists and
  // the custody log with the session id. Needs the toolkit context; `dialogs` must outlive the App.
  static App create(platform::FileDialogs& dialogs);
  // The same state without the toolkit (settings, custody log with a new session id, dialogs): what
  // the window builds before it installs fonts and visuals. Used where no window is drawn.
  static App create_state(platform::FileDialogs& dialogs);

  // One frame: draws every panel in order and carries out what they hand back.
  void update(const FrameInput& input);

  bool file_identified() const { return std::holds_alternative<Identified>(identification); }
  bool database_loaded() const { return evidence_bytes != nullptr; }
  std::span<const std::uint8_t> evidence() const {
    return evidence_bytes ? evidence_bytes->bytes() : std::span<const std::uint8_t>();
  }
  // The note list's rows, keys and side panel for this frame; returns the panel's width.
  float update_note_list(const ui::Palette& palette, ImVec2 pos, float height);
  // Switches between the dark and the light theme and applies the new theme's style at once.
  void toggle_theme();
  // Chooses a tool on the rail: its view alone is shown and no note stays selected.
  void select_tool(Tool tool);
  // The last component of the loaded file's path, when one is loaded and the name is valid text.
  std::optional<std::string> loaded_file_name() const;

  // Evidence of the current file; reset by every open.
  std::optional<std::filesystem::path> evidence_path;
  Identification identification;
  std::uint64_t size_on_disk = 0;
  std::optional<nsf::FileHeader> file_header;
  std::optional<std::string> open_failure;
  std::shared_ptr<const platform::FileBytes> evidence_bytes;  // the whole file while one is loaded
  std::string evidence_sha256;  // 64 lower-case hex digits; empty while none is loaded
  bool evidence_change_reported = false;  // the notice and custody entry of a changed file were made
  SharedList<nsf::NoteHeader> note_list = empty_shared_list<nsf::NoteHeader>();
  SharedList<std::string> item_names = empty_shared_list<std::string>();
  SharedList<std::uint8_t> item_kinds = empty_shared_list<std::uint8_t>();
  SharedList<PlausibleRecord> plausible_records = empty_shared_list<PlausibleRecord>();

  std::optional<notes::EnumerationSummary> enumeration;
  std::uint64_t document_count = 0;           // notes with the document bit
  std::uint64_t document_deletion_stubs = 0;  // those of them that are deletion stubs
  std::uint64_t design_note_count = 0;        // notes of any design class (bits 0x1FBC)
  WithheldCensus withheld_census;
  std::map<std::uint16_t, std::uint64_t> records_by_signature;
  std::vector<NonNoteSlotSample> non_note_slot_samples;
  std::vector<NoteLocationSample> note_location_samples;
  std::optional<AbsentItemSummary> absent_items;
  std::optional<nsf::OpenDiagnosis> open_diagnosis;
  NonNoteRecordsState non_note_records;
  FolderIndex folders;
  FolderMembership folder_membership = FolderMembership::Unavailable;
  std::optional<UnsupportedFileDialogState> unsupported_file;
  // Present while the support dialog is open; SUPPORT takes a new one.
  std::optional<SupportDialogState> support_dialog;

  // The note list with its filters, selection and marks.
  notes::NoteListState list;
  SelectedNoteCache selected_note_cache;
  // Where the central view's scrolling areas start: the identification view at its top after an
  // open, the note view at its top whenever it shows another note than it showed last. Moving
  // between tools and back to the same note keeps the place.
  bool identification_to_top = false;
  std::optional<std::size_t> note_view_shown;  // the note the note view showed last; an open forgets it
  float note_list_width = 340;
  bool safe_view_on = false;

  // Every evidence opened in this run, and the case register the report view shows.
  search::Register session_register;
  search::ReportRegisterState report_register;
  // The report form, kept for the run across opens, and the last report outcome, cleared by an open.
  exports::ReportPanelState report_panel;
  // Every file the actions of this run wrote, in the order they were added; only grows.
  std::vector<SessionArtifact> session_artifacts;
  // The outcome of the last document export; cleared by an open.
  std::optional<exports::ExportStatus> export_status;

  // Custody: the log of this run, named by the session id; bound to an evidence file by its open.
  custody::CustodyLog custody;

  // Frame and notices.
  std::optional<std::string> warning_notice;
  std::optional<std::string> info_notice;
  NoticeOrder notice_order;  // which notice came last, for the top panel
  // The information notice the timeline filter set, which goes when its filter does.
  std::optional<std::string> filter_notice;
  ui::Theme theme = ui::Theme::Dark;
  bool rail_pinned = false;
  bool rail_hovered = false;  // the pointer was over the rail at the end of the last frame

  // Tool states and windows.
  ToolViews tool_views;
  custody::CustodyPanelState custody_panel;
  custody::ContainerPanelState container_panel;
  attachments::AttachmentsState attachments;  // of the open evidence
  attachments::YaraPanelState yara;           // the rule set stays for the run; results per evidence
  attachments::TextureFactory textures;       // pictures for the toolkit; the window installs it
  carving::CarveState carve;
  carving::RawExplorerState raw_item_view;
  carving::RecordsViewState records_view;
  ui::AboutState about;
  // The zone the window shows times in, resolved from the About window's stored choice at the start
  // of each frame in which that choice changed (and of the first frame).
  shared::DisplayZone display_zone;
  std::optional<std::string> display_zone_choice;  // the stored choice it was resolved from
  bool display_zone_resolved = false;

  // Background jobs: each tool state holds its running job's handle; the intake fills them.
  search::SearchPanelState search;
  search::CrossSearchPanelState cross_search;
  correspondence::TimelineState timeline;
  correspondence::CommMapState comm_map;
  WorkerRepaint worker_repaint;

  platform::FileDialogs* dialogs = nullptr;
};

// Width of the rail panel: expanded while pinned or while the pointer was over it last frame.
float rail_width(bool pinned, bool hovered);

// The first dropped item that has a path; the rest of the list is not looked at.
std::optional<std::filesystem::path> first_dropped_path(const std::vector<platform::DroppedItem>& dropped);

// Escape closes the unsupported-file dialog when it is open, else the About window; never the
// support dialog.
void close_on_escape(App& app);

}  // namespace app
