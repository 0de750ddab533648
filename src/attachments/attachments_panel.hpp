#pragma once
// The ATTACHMENTS tool: its state in the App, the steps that load or start the inventory, take in
// the worker's messages and act on a selection, and the view that draws it all.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/attachments.hpp"
#include "attachments/default_handler.hpp"
#include "attachments/image_preview.hpp"
#include "platform/file_dialogs.hpp"
#include "shared/findings.hpp"
#include "ui/palette.hpp"

namespace attachments {

// A picture handed to the toolkit. Releasing the last reference releases the texture.
class Texture {
 public:
  virtual ~Texture() = default;
  virtual void* id() const = 0;
};

// Makes textures from decoded pictures; the window installs the real one, tests their own.
using TextureFactory = std::function<std::shared_ptr<Texture>(std::string_view name, const DecodedImage& image)>;

struct RenderedImage {
  std::shared_ptr<Texture> texture;  // none without a texture factory
  std::size_t row = 0;
  std::string caption;  // "{} x {} decoded as {}"
  std::uint32_t width = 0, height = 0;
};

struct AttachmentPreview {
  std::size_t row = 0;
  std::vector<std::uint8_t> bytes;  // the first min(size, 512)
};

// What the detail pane derives from the bytes once per selection.
struct RowAnalysis {
  std::size_t row = 0;
  std::vector<shared::Finding> findings;  // in display order
  std::optional<std::string> digest_warning;  // the bytes no longer hash to the row's SHA-256
};

struct SaveStatus {
  bool is_error = false;
  std::string text;
};

struct AttachmentsState {
  std::optional<std::size_t> selected;
  std::optional<RenderedImage> rendered_image;
  std::optional<SaveStatus> save_status;
  std::optional<shared::WorkerJob<AttachmentScanEvent>> receiver;  // the running inventory
  std::vector<StoredAttachment> rows;
  std::vector<std::size_t> listed;
  std::string filter_text;
  std::vector<PendingSave> pending_saves;
  std::optional<HandlerCheck> handler_status;
  std::optional<std::string> error;  // the worker's failure, or "No file loaded."
  std::optional<std::string> cache_captured_utc;
  std::string source_path;
  std::optional<std::string> evidence_sha256;
  std::optional<AttachmentPreview> preview;
  std::optional<std::pair<std::size_t, std::string>> image_message;
  std::optional<RowAnalysis> analysis;
  std::optional<float> scroll_request;
  float table_offset = 0;  // the table's scroll offset in the last frame
  std::uint64_t notes_done = 0, notes_total = 0, rows_so_far = 0;
  std::uint64_t total_bytes = 0;
  bool rows_changed = false;   // listed must be rebuilt
  bool mismatches_only = false;
  bool inventory_present = false;  // rows hold a complete inventory of this evidence
  bool stopped_early = false;      // rows are what a cancelled scan found; no new scan starts by itself
};

// The evidence the tool works on, as the shell holds it.
struct AttachmentsInput {
  SharedEvidence evidence;  // none before a database is loaded
  SharedNotes notes;
  std::optional<std::filesystem::path> evidence_path;
  integrity::TrustStore trust;  // for the signature of the program that would open a saved file
};

// Step 2 of a frame: with no inventory, no running scan and no failure, take the result cache or
// start the worker. An unusable cache file is removed.
void prepare_attachment_inventory(AttachmentsState& state, const AttachmentsInput& input);

// Applies one worker message: whether it was the final one, and whether the rows now held are a
// complete inventory to write to the result cache (never a cancelled walk; only with a known hash).
struct ScanMessageEffect {
  bool final = false;
  bool write_cache = false;
};
ScanMessageEffect apply_attachment_scan_event(AttachmentsState& state, AttachmentScanEvent event);

// The detail of ATTACHMENT_SCAN once the scan's channel has closed.
std::string attachment_scan_custody_detail(const AttachmentsState& state);

// Re-scan: removes every cached result of this evidence and forgets the rows.
void rescan_attachments(AttachmentsState& state);

// The row pitch and visible height of the table, and where a keyboard move scrolls it.
inline constexpr float kAttachmentRowHeight = 22;
inline constexpr float kAttachmentTableHeight = 260;
std::optional<float> scroll_to_show(std::size_t position, float pitch, float offset);

// Makes the preview, the picture or the image message and the analysis of row `index`, after
// discarding those of the previous selection.
void select_attachment_row(AttachmentsState& state, std::size_t index, const AttachmentsInput& input,
                           const TextureFactory& textures);

// "Save this file": asks where, writes the bytes read back, records the path and reports which
// program would open the saved file.
void save_selected_attachment(AttachmentsState& state, const StoredAttachment& row, const AttachmentsInput& input,
                              platform::FileDialogs& dialogs);

// SAVE ALL LISTED into a folder the examiner chooses.
void save_listed_attachments(AttachmentsState& state, const AttachmentsInput& input, platform::FileDialogs& dialogs);

struct AttachmentsPanelResult {
  std::optional<std::size_t> open_note;
  bool close = false;
};

// Draws the panel for this frame (toolkit calls only apart from the steps above).
AttachmentsPanelResult draw_attachments_panel(const ui::Palette& palette, AttachmentsState& state,
                                              const AttachmentsInput& input, platform::FileDialogs* dialogs,
                                              const TextureFactory& textures);

// The row's line in the table.
std::string attachment_row_line(const StoredAttachment& row);

}  // namespace attachments
