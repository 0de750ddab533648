#include "attachments/attachments_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "attachments/attachment_analysis.hpp"
#include "attachments/findings_view.hpp"
#include "custody/custody_action.hpp"
#include "platform/thread_start.hpp"
#include "shared/format.hpp"
#include "shared/scan_cache.hpp"
#include "shared/text.hpp"
#include "ui/draw_trace.hpp"
#include "ui/list_keys.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace attachments {
namespace {

std::span<const std::uint8_t> evidence_span(const AttachmentsInput& input) {
  return input.evidence ? input.evidence->bytes() : std::span<const std::uint8_t>();
}

std::span<const nsf::NoteHeader> note_span(const AttachmentsInput& input) {
  return input.notes ? std::span<const nsf::NoteHeader>(*input.notes) : std::span<const nsf::NoteHeader>();
}

void forget_selection(AttachmentsState& state) {
  state.selected.reset();
  state.preview.reset();
  state.rendered_image.reset();
  state.image_message.reset();
  state.analysis.reset();
  state.handler_status.reset();
}

std::string digest_warning(std::string_view digest, std::string_view inventory_digest) {
  return fmt::format(
      "The bytes read back now hash to {}, not to the inventory's {}: the evidence or the cached inventory has "
      "changed since the scan.",
      digest, inventory_digest);
}

}  // namespace

void prepare_attachment_inventory(AttachmentsState& state, const AttachmentsInput& input) {
  if (state.inventory_present || state.stopped_early || state.receiver || state.error) return;
  if (!input.evidence || !input.notes) {
    state.error = "No file loaded.";
    return;
  }
  state.notes_total = input.notes->size();
  if (state.evidence_sha256) {
    base::Result<shared::Envelope> envelope =
        shared::read_scan_cache(*state.evidence_sha256, kCacheKind, kCacheKey);
    if (envelope) {
      base::Result<CachedInventory> cached = read_attachment_rows_json(envelope->payload, *input.notes);
      if (cached) {
        forget_selection(state);
        state.rows = std::move(cached->rows);
        state.total_bytes = cached->total_bytes;
        state.notes_done = state.notes_total;
        state.cache_captured_utc = envelope->captured_utc;
        state.inventory_present = true;
        state.rows_changed = true;
        return;
      }
    }
    // A cache file that is there but cannot be used is removed, so that the fresh scan replaces it.
    if (const auto path = shared::make_scan_cache_path(*state.evidence_sha256, kCacheKind, kCacheKey)) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
  }
  auto [job, ends] = shared::make_worker_job<AttachmentScanEvent>();
  state.notes_done = 0;
  state.rows_so_far = 0;
  if (auto started = platform::start_detached_thread(
          [work = AttachmentScanJob{std::move(ends), input.evidence, input.notes}]() mutable {
            run_attachment_inventory_worker(std::move(work));
          });
      !started.ok()) {
    state.error = "could not start the attachment inventory: " + started.error();
    return;
  }
  state.receiver = std::move(job);
}

ScanMessageEffect apply_attachment_scan_event(AttachmentsState& state, AttachmentScanEvent event) {
  ScanMessageEffect effect;
  if (auto* progress = std::get_if<AttachmentScanProgress>(&event)) {
    state.notes_done = progress->notes_done;
    state.notes_total = progress->notes_total;
    state.rows_so_far = progress->found;
  } else if (auto* finished = std::get_if<AttachmentScanFinished>(&event)) {
    effect.final = true;
    // A cancelled walk is shown but is not the inventory: it is neither cached nor counted as done.
    effect.write_cache = !finished->cancelled && state.evidence_sha256.has_value();
    forget_selection(state);
    state.cache_captured_utc.reset();
    state.rows = std::move(finished->rows);
    state.notes_done = finished->notes_scanned;
    state.total_bytes = finished->total_bytes;
    state.inventory_present = !finished->cancelled;
    state.stopped_early = finished->cancelled;
    state.rows_changed = true;
  } else if (auto* failed = std::get_if<AttachmentScanFailed>(&event)) {
    effect.final = true;
    state.error = std::move(failed->text);
    state.rows.clear();
    state.inventory_present = false;
    state.stopped_early = false;
  }
  return effect;
}

std::string attachment_scan_custody_detail(const AttachmentsState& state) {
  if (state.error && !state.inventory_present && !state.stopped_early) return "scan failed: " + *state.error;
  const auto name_only = static_cast<std::uint64_t>(std::count_if(state.rows.begin(), state.rows.end(), is_name_only));
  std::string detail = custody::attachment_scan_detail(state.rows.size(), name_only);
  if (state.stopped_early) {
    detail += fmt::format("; cancelled after {} of {} notes, not a complete inventory", state.notes_done,
                          state.notes_total);
  } else if (!state.inventory_present) {
    detail += "; the scan ended without its result";
  }
  return detail;
}

void rescan_attachments(AttachmentsState& state) {
  if (state.evidence_sha256) shared::discard_scan_cache(*state.evidence_sha256);
  forget_selection(state);
  state.inventory_present = false;
  state.stopped_early = false;
  state.cache_captured_utc.reset();
  state.rows.clear();
  state.listed.clear();
  state.total_bytes = 0;
  state.rows_changed = true;
}

std::optional<float> scroll_to_show(std::size_t position, float pitch, float offset) {
  const float top = static_cast<float>(position) * pitch;
  if (offset > top) return top;
  if (top + pitch > offset + kAttachmentTableHeight) return std::max(0.0f, top + pitch - kAttachmentTableHeight);
  return std::nullopt;
}

void select_attachment_row(AttachmentsState& state, std::size_t index, const AttachmentsInput& input,
                           const TextureFactory& textures) {
  forget_selection(state);
  state.selected = index;
  if (index >= state.rows.size() || !input.evidence || state.rows[index].size == 0) return;
  const StoredAttachment& row = state.rows[index];
  base::Result<std::vector<std::uint8_t>> bytes = read_attachment_bytes(evidence_span(input), note_span(input), row);
  if (!bytes) return;

  RowAnalysis analysis;
  analysis.row = index;
  const std::string digest = shared::format_sha256_hex(shared::sha256(*bytes));
  if (digest != row.sha256) analysis.digest_warning = digest_warning(digest, row.sha256);
  analysis.findings = analyze_attachment(row.name, *bytes);
  shared::sort_findings(analysis.findings);
  state.analysis = std::move(analysis);

  if (row.sniffed && image_format_for_kind(*row.sniffed)) {
    base::Result<DecodedImage> image = decode_attachment_image(*bytes, *row.sniffed);
    if (image) {
      RenderedImage rendered;
      rendered.row = index;
      rendered.caption = fmt::format("{} x {} decoded as {}", image->width, image->height, image->format);
      rendered.width = image->width;
      rendered.height = image->height;
      if (textures) rendered.texture = textures(fmt::format("attachment-{}-{}", row.rrv, row.index_in_note), *image);
      state.rendered_image = std::move(rendered);
    } else {
      state.image_message = {index, image.error()};
    }
  } else if (row.kind == AttachmentKind::Image || has_image_file_extension(row.name)) {
    state.image_message = {
        index, fmt::format("no rendering: the content sniffs as {}, which this build does not decode. The bytes are "
                           "unchanged - save the file to open it elsewhere.",
                           row.sniffed ? *row.sniffed : std::string_view("an unrecognised type"))};
  }
  const std::size_t preview_length = std::min<std::size_t>(bytes->size(), 512);
  state.preview = AttachmentPreview{index, std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + preview_length)};
}

void save_selected_attachment(AttachmentsState& state, const StoredAttachment& row, const AttachmentsInput& input,
                              platform::FileDialogs& dialogs) {
  if (!input.evidence || row.size == 0) return;
  // The proposed name is the cleaned one: the evidence's own name may hold separators or controls.
  base::Result<std::optional<std::filesystem::path>> chosen =
      dialogs.save_file({"", {}, clean_attachment_name(row.name)});
  if (!chosen) {
    state.save_status = SaveStatus{true, "Could not show the save dialog: " + chosen.error()};
    return;
  }
  if (!*chosen) return;
  state.handler_status.reset();
  if (auto unchanged = input.evidence->check_unchanged(); !unchanged) {
    state.save_status = SaveStatus{true, unchanged.error()};
    return;
  }
  base::Result<std::vector<std::uint8_t>> bytes = read_attachment_bytes(evidence_span(input), note_span(input), row);
  if (!bytes) {
    state.save_status = SaveStatus{true, bytes.error()};
    return;
  }
  const std::filesystem::path& target = **chosen;
  if (auto written = write_saved_file(target, *bytes, SaveGuard{input.evidence_path}); !written) {
    state.save_status = SaveStatus{true, "write: " + written.error()};
    return;
  }
  state.pending_saves.push_back({target});
  const std::string digest = shared::format_sha256_hex(shared::sha256(*bytes));
  if (digest == row.sha256) {
    state.save_status = SaveStatus{false, "Saved " + shared::path_to_utf8(target)};
  } else {
    state.save_status = SaveStatus{true, "Saved " + shared::path_to_utf8(target) + ". " + digest_warning(digest, row.sha256)};
  }
  state.handler_status = check_default_handler(target, input.trust);
}

void save_listed_attachments(AttachmentsState& state, const AttachmentsInput& input, platform::FileDialogs& dialogs) {
  if (!input.evidence) return;
  base::Result<std::optional<std::filesystem::path>> chosen = dialogs.choose_folder({"Save attachments to folder", {}, ""});
  if (!chosen) {
    state.save_status = SaveStatus{true, "Could not show the folder dialog: " + chosen.error()};
    return;
  }
  if (!*chosen) return;
  if (auto unchanged = input.evidence->check_unchanged(); !unchanged) {
    state.save_status = SaveStatus{true, unchanged.error()};
    return;
  }
  const std::vector<std::size_t> listed = state.listed;
  SaveAllOutcome outcome = save_all_listed(evidence_span(input), note_span(input), state.rows, listed, **chosen,
                                           SaveGuard{input.evidence_path});
  state.save_status = SaveStatus{outcome.is_error, std::move(outcome.text)};
  for (std::filesystem::path& path : outcome.written) state.pending_saves.push_back({std::move(path)});
}

std::string attachment_row_line(const StoredAttachment& row) {
  const char* badge = row.size == 0 ? " [no content]" : is_extension_mismatch(row) ? " [ext mismatch]" : "";
  const std::string name = shared::pad_right(shared::cut_in_middle(shared::utf8_lossy(row.name), 40), 40);
  return fmt::format("0x{:08X}  {}  {:>10}  {}{}", row.rrv, name, format_attachment_size(row.size),
                     row.sniffed ? *row.sniffed : std::string_view("-"), badge);
}

// ---------------------------------------------------------------------------------------------
// The view

namespace {

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// A one-line text field bound to `text`; true when it changed this frame.
bool text_field(const char* id, const char* hint, std::string& text) {
  ImGui::SetNextItemWidth(260);
  return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                  ui::resize_string, &text);
}

void draw_title(const ui::Palette& palette, bool& open) {
  ui::add_text("ATTACHMENTS", 12, palette.accent, ui::Family::Semibold);
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 60));
  ui::add_close_button(open);
}

void draw_summary(const ui::Palette& palette, const AttachmentsState& state) {
  const auto name_only = std::count_if(state.rows.begin(), state.rows.end(), is_name_only);
  const auto mismatches = std::count_if(state.rows.begin(), state.rows.end(), is_extension_mismatch);
  ui::add_text(fmt::format("{} attachments, {} of content", state.rows.size(), format_attachment_size(state.total_bytes)),
               12, palette.success);
  if (name_only > 0) {
    ui::add_wrapped_text(fmt::format("\u2022 {} named a file the rich-text stream carries no bytes of - content not "
                                     "recovered, not empty",
                                     name_only),
                         12, palette.warning);
  }
  if (mismatches > 0) {
    ui::add_text(fmt::format("\u2022 {} whose content contradicts their extension", mismatches), 12, palette.warning);
  }
}

void draw_rows(const ui::Palette& palette, AttachmentsState& state, std::optional<std::size_t>& clicked) {
  const float pitch = kAttachmentRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const float height = std::max(64.0f, std::min(kAttachmentTableHeight, pitch * static_cast<float>(state.listed.size())));
  ImGui::BeginChild("##attachment_rows", ImVec2(std::max(64.0f, ImGui::GetContentRegionAvail().x), height), false);
  if (state.scroll_request) ImGui::SetScrollY(*std::exchange(state.scroll_request, std::nullopt));
  {
  ui::ScopedFont font(ui::Family::Monospace, 10.5f);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(state.listed.size()), pitch);
  while (clipper.Step()) {
    for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
      const std::size_t index = state.listed[static_cast<std::size_t>(position)];
      const StoredAttachment& row = state.rows[index];
      const std::string line = attachment_row_line(row);
      const ui::Color colour = row.size == 0 || is_extension_mismatch(row) ? palette.warning : palette.text;
      ImGui::PushID(position);
      const bool activated = ImGui::Selectable("##row", state.selected == index, 0, ImVec2(0, kAttachmentRowHeight));
      ui::add_row_label(line, ImVec2(4, 3), 10.5f, colour, "attachment-row");
      ui::hover_text_for_last_item(shared::utf8_lossy(row.name));  // the whole name, which the line may cut
      if (activated) clicked = index;
      ImGui::PopID();
    }
  }
  }
  state.table_offset = ImGui::GetScrollY();  // for the keyboard's scroll rule of the next frame
  ImGui::EndChild();
}

void draw_detail(const ui::Palette& palette, AttachmentsState& state, std::size_t index, const AttachmentsInput& input,
                 platform::FileDialogs* dialogs, AttachmentsPanelResult& result) {
  const StoredAttachment row = state.rows[index];
  space(8);
  ImGui::Separator();
  space(4);
  {
    ui::Card card(palette);
    ui::add_wrapped_text(shared::utf8_lossy(row.name), 11.5f, palette.text, ui::Family::Semibold);
    space(4);
    ui::add_label_value_row(palette, "Note", fmt::format("0x{:08X} (#{} in note)", row.rrv, row.index_in_note), true);
    ui::add_label_value_row(palette, "Kind", row.kind == AttachmentKind::File ? "File attachment" : "Embedded image",
                            true);
    if (row.size > 0) {
      ui::add_label_value_row(palette, "Size", fmt::format("{} ({} bytes)", format_attachment_size(row.size), row.size),
                              true);
      ui::add_label_value_row(palette, "SHA-256", row.sha256, true);
      if (state.preview && state.preview->row == index) {
        ui::add_label_value_row(palette, "Entropy (first bytes)",
                                fmt::format("{:.2f} bits/byte", shannon_entropy(state.preview->bytes)), true);
      }
      ui::add_label_value_row(palette, "Content sniffed", row.sniffed ? *row.sniffed : std::string_view("unrecognised"),
                              true);
    } else {
      ui::add_wrapped_text(
          "\u26A0 A filename was recovered and no content came with it. The rich text carries only this file's icon; "
          "its bytes live in a separate $FILE object, which is missing from this database or could not be decoded "
          "(an encrypted attachment, for instance, needs a recipient's Notes ID). The attachment existed; it is not "
          "an empty file.",
          12, palette.warning);
    }
    if (is_extension_mismatch(row)) {
      ui::add_wrapped_text(fmt::format("\u26A0 Extension says .{} but the content is {}. Mislabelled or deliberately "
                                       "disguised - both are worth noting.",
                                       extract_lowercase_extension(row.name).value_or(""), *row.sniffed),
                           12, palette.warning);
    }
    if (state.analysis && state.analysis->row == index && state.analysis->digest_warning) {
      ui::add_wrapped_text("\u26A0 " + *state.analysis->digest_warning, 12, palette.danger);
    }
    space(6);
    if (ui::add_button("Save this file", nullptr, row.size > 0) && dialogs != nullptr) {
      save_selected_attachment(state, row, input, *dialogs);
    }
    ImGui::SameLine();
    if (ui::add_button("Open the note")) result.open_note = row.note_index;
    if (state.handler_status) {
      space(4);
      ui::add_wrapped_text("\u26A0 " + state.handler_status->text, 12,
                           state.handler_status->alarm ? palette.danger : palette.warning);
    }
  }
  if (state.analysis && state.analysis->row == index && input.evidence) {
    space(6);
    ui::add_text("STATIC ANALYSIS", 10.5f, palette.accent, ui::Family::Semibold);
    space(2);
    if (state.analysis->findings.empty()) {
      ui::add_wrapped_text("Nothing was flagged. That is not a finding of safety - it means no check here matched.", 10,
                           palette.secondary_text);
    }
    draw_finding_lines(state.analysis->findings, palette);
  }
  if (state.rendered_image && state.rendered_image->row == index) {
    const RenderedImage& image = *state.rendered_image;
    space(6);
    ui::add_text("RENDERED IMAGE", 10.5f, palette.accent, ui::Family::Semibold);
    ui::add_wrapped_text(fmt::format("{}. This is an interpretation of the stored bytes by this build's decoder, not "
                                     "the bytes themselves - those are below, and the SHA-256 above is over them.",
                                     image.caption),
                         10, palette.secondary_text);
    space(4);
    const float available = ImGui::GetContentRegionAvail().x;
    const float scale = image.width == 0 ? 1.0f
                                         : std::min(std::min(available, 520.0f) / static_cast<float>(image.width), 1.0f);
    const ImVec2 size(static_cast<float>(image.width) * scale, static_cast<float>(image.height) * scale);
    if (image.texture) {
      ImGui::Image(image.texture->id(), size);
    } else {
      ImGui::Dummy(size);
    }
    ui::trace_last_item(ui::TracedItem::Kind::Text, "picture", {}, palette.text, 0);
  }
  if (state.image_message && state.image_message->first == index) {
    space(6);
    ui::add_wrapped_text("\u26A0 " + state.image_message->second, 12, palette.warning);
  }
  if (state.preview && state.preview->row == index && !state.preview->bytes.empty()) {
    const std::vector<std::uint8_t>& bytes = state.preview->bytes;
    space(6);
    ui::add_text(fmt::format("FIRST {} BYTES", bytes.size()), 10.5f, palette.accent, ui::Family::Semibold);
    space(2);
    const std::string dump = format_hex_dump(bytes);
    std::string_view rest = dump;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      ui::add_text(rest.substr(0, end), 10, palette.secondary_text, ui::Family::Monospace);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    space(2);
    ui::add_text("These bytes have NEVER been executed or opened by this tool.", 12, palette.success);
    const std::vector<std::string> strings = extract_printable_strings(bytes);
    if (!strings.empty()) {
      space(4);
      ui::add_text(fmt::format("STRINGS ({})", strings.size()), 10.5f, palette.accent, ui::Family::Semibold);
      for (const std::string& text : strings) ui::add_text(text, 10, palette.secondary_text, ui::Family::Monospace);
    }
  }
}

}  // namespace

AttachmentsPanelResult draw_attachments_panel(const ui::Palette& palette, AttachmentsState& state,
                                              const AttachmentsInput& input, platform::FileDialogs* dialogs,
                                              const TextureFactory& textures) {
  AttachmentsPanelResult result;
  bool open = true;
  draw_title(palette, open);
  result.close = !open;
  space(6);

  prepare_attachment_inventory(state, input);

  if (state.error) {
    ui::add_wrapped_text("\u26A0 " + *state.error, 12, palette.danger);
    return result;
  }
  if (state.receiver) {
    const float fraction =
        state.notes_total == 0
            ? 0.0f
            : std::min(1.0f, static_cast<float>(state.notes_done) / static_cast<float>(state.notes_total));
    ImGui::ProgressBar(fraction, ImVec2(-1, 0), "");
    ui::add_text(fmt::format("Scanning attachments - {} of {} notes, {} found", state.notes_done, state.notes_total,
                             state.rows_so_far),
                 11, palette.muted_text);
    ImGui::SameLine();
    if (ui::add_button("Cancel")) state.receiver->cancel();
    return result;
  }
  if (state.stopped_early) {
    ui::add_wrapped_text(fmt::format("\u26A0 The scan was cancelled after {} of {} notes: these rows are not the "
                                     "whole inventory, and they were not cached.",
                                     state.notes_done, state.notes_total),
                         12, palette.warning);
    if (ui::add_button("Re-scan", "Discard the cache and read the database again")) {
      rescan_attachments(state);
      return result;
    }
    space(4);
  }
  if (state.rows.empty()) {
    ui::add_text("\u26A0 No attachments were reconstructed from any note.", 12, palette.warning);
    return result;
  }
  if (state.cache_captured_utc) {
    ui::add_text(fmt::format("Loaded from a cached scan captured {}.", *state.cache_captured_utc), 12,
                 palette.muted_text);
    ImGui::SameLine();
    if (ui::add_button("Re-scan", "Discard the cache and read the database again")) {
      rescan_attachments(state);
      return result;
    }
    space(4);
  }
  draw_summary(palette, state);
  space(6);

  if (text_field("##attachment_filter", "Filter by filename", state.filter_text)) state.rows_changed = true;
  ui::trace_last_item(ui::TracedItem::Kind::Button, state.filter_text, "Filter by filename", palette.text, 12);
  ImGui::SameLine();
  if (ImGui::Checkbox("Only extension mismatches", &state.mismatches_only)) state.rows_changed = true;
  ui::trace_last_item(ui::TracedItem::Kind::Button, "Only extension mismatches", "", {}, 12);
  ImGui::SameLine();
  const bool save_all = ui::add_button("SAVE ALL LISTED");

  if (state.rows_changed) {
    state.listed = list_attachment_rows(state.rows, state.mismatches_only, normalise_filter(state.filter_text));
    state.rows_changed = false;
  }
  if (save_all && dialogs != nullptr) save_listed_attachments(state, input, *dialogs);
  if (state.save_status) {
    space(4);
    ui::add_wrapped_text((state.save_status->is_error ? "\u26A0 " : "\u25CF ") + state.save_status->text, 12,
                         state.save_status->is_error ? palette.danger : palette.success);
  }
  space(6);
  ui::add_text(fmt::format("{} listed", state.listed.size()), 10.5f, palette.secondary_text);
  space(4);

  // Keyboard: the selection moves among the listed rows; a row the filter hides has no position.
  std::optional<std::size_t> changed;
  std::optional<std::size_t> position;
  if (state.selected) {
    const auto it = std::find(state.listed.begin(), state.listed.end(), *state.selected);
    if (it != state.listed.end()) position = static_cast<std::size_t>(it - state.listed.begin());
  }
  const std::optional<std::size_t> before = position;
  const ui::ListKeyOutcome keys = ui::navigate_list_by_keys(position, state.listed.size());
  if (keys.selection_changed && position && position != before) {
    changed = state.listed[*position];
    const float pitch = kAttachmentRowHeight + ImGui::GetStyle().ItemSpacing.y;
    state.scroll_request = scroll_to_show(*position, pitch, state.table_offset);
  }

  std::optional<std::size_t> clicked;
  draw_rows(palette, state, clicked);
  if (clicked) changed = clicked;
  if (changed) select_attachment_row(state, *changed, input, textures);

  if (state.selected && *state.selected < state.rows.size()) {
    draw_detail(palette, state, *state.selected, input, dialogs, result);
  }
  return result;
}

}  // namespace attachments
