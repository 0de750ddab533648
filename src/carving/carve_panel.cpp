/*
 * Draws the carve panel once a frame and starts scans on a detached worker thread. What outlives a
 * frame is kept in CarveState: the running job, rows, statistics, selection, resume offer and last
 * status. While a job is set the panel shows progress; otherwise it offers a scan and, when a
 * checkpoint was found, a resume. Either button goes through prepare_carve_job, which checks the
 * checkpoint or deletes it, clears the previous results and splits a channel between the state and
 * the worker. Below that come the statistics, exports, table and detail of the run.
 */
#include "carving/carve_panel.hpp"

#include <imgui.h>

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "carving/carve_checkpoint.hpp"
#include "platform/thread_start.hpp"
#include "shared/format.hpp"
#include "shared/text.hpp"
#include "ui/list_keys.hpp"
#include "ui/widgets.hpp"

namespace carving {
namespace {

// The height of the selectable itself. Consecutive rows lie further apart, by the style's vertical
// item spacing: with a spacing of 4, the pitch used for clipping and scrolling is 22.
constexpr float kRowHeight = 18;

nsf::CandidateLayout layout_without_database(const CarvePanelInputs& in) { return {in.ods, nullptr}; }

// Needs state.stats to be set, as it is dereferenced without a check. Rows and statistics are
// borrowed from the state, so the result is for use at once.
CarveExportInputs export_inputs(const CarveState& state, const CarvePanelInputs& in) {
  return {state.rows,
          *state.stats,
          in.evidence_sha256,
          in.evidence_path ? shared::path_to_utf8(*in.evidence_path) : std::string(),
          in.evidence ? in.evidence->bytes() : std::span<const std::uint8_t>(),
          in.evidence != nullptr,
          in.item_names,
          in.item_kinds,
          in.evidence_path,
          candidate_table_offset(in.ods)};
}

void label_value(const ui::Palette& palette, std::string_view label, std::string_view value) {
  ui::add_text(label, 10.5f, palette.secondary_text);
  ImGui::SameLine(150);
  ui::add_text(value, 10.5f, palette.text, ui::Family::Monospace);
}

void draw_statistics(const ui::Palette& palette, const CarveRunStats& s) {
  ui::Card card(palette);
  label_value(palette, "Bytes scanned", std::to_string(s.bytes_scanned));
  label_value(palette, "Signature positions", std::to_string(s.signature_positions));
  label_value(palette, "Already enumerated", fmt::format("{} (found where enumeration said they were)", s.already_enumerated));
  label_value(palette, "Candidates", std::to_string(s.candidates));
  if (s.sittings >= 2) {
    label_value(palette, "Sittings",
                fmt::format("{} (resumed at 0x{:X}; the bytes below it were covered earlier)", s.sittings,
                            s.resumed_from_offset));
  }
}

void draw_status(const ui::Palette& palette, const std::optional<ExportOutcome>& status) {
  if (!status) return;
  if (status->written) {
    ui::add_wrapped_text("● Wrote " + shared::path_to_utf8(status->path), 10.5f, palette.success);
  } else {
    ui::add_wrapped_text("⚠ " + status->message, 10.5f, palette.danger);
  }
}

// Moves the selection by keys, then draws the rows in a scrolling child. The child grows with the
// rows up to 240: at a pitch of 22, three rows give 74, while eleven would give 250 and are held
// at 240.
void draw_candidate_table(const ui::Palette& palette, CarveState& state, const shared::DisplayZone& zone) {
  const ui::ListKeyOutcome keys = ui::navigate_list_by_keys(state.selected, state.rows.size());
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const float height = std::min(240.0f, pitch * static_cast<float>(state.rows.size()) + 8);
  ImGui::BeginChild("##carve_rows", ImVec2(0, height), true);
  if (state.pending_scroll) {
    ImGui::SetScrollY(*state.pending_scroll);
    state.pending_scroll.reset();
  }
  ImGuiListClipper clipper;
  // The clipper works out the visible rows from this pitch, so each row must take up exactly that
  // height; a taller row would shift the ones below it and put scroll_to_show's positions out.
  clipper.Begin(static_cast<int>(state.rows.size()), pitch);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const CarvedRow& row = state.rows[static_cast<std::size_t>(i)];
      const std::string line = fmt::format("0x{:010X}  0x{:08X}  {}  {:>8} B  {:>4} items  {}", row.file_offset,
                                           row.rrv_identifier, shared::pad_right(shared::note_class_name(row.note_class), 14),
                                           row.size, row.items, row.modified ? zone.convert(*row.modified) : "(no date)");
      // Rows share the label ##row, so the index is what tells their ImGui ids apart; without it a
      // click could not be matched to one row.
      ImGui::PushID(i);
      ui::ScopedFont font(ui::Family::Monospace, 10.5f);
      const bool selected = state.selected == static_cast<std::size_t>(i);
      if (ImGui::Selectable("##row", selected, 0, ImVec2(0, kRowHeight))) state.selected = static_cast<std::size_t>(i);
      ImGui::SameLine(4);
      ui::add_text(line, 10.5f, palette.text, ui::Family::Monospace);
      ImGui::PopID();
    }
  }
  // Only a move by keys scrolls, as a clicked row is already at least partly in view. The target
  // is worked out before EndChild, while the scroll position and height are still those of the
  // list, and is applied when the list is next drawn.
  if (keys.selection_changed && state.selected) {
    state.pending_scroll = scroll_to_show(*state.selected, pitch, ImGui::GetScrollY(), ImGui::GetWindowHeight());
  }
  ImGui::EndChild();
}

void draw_candidate_detail(const ui::Palette& palette, CarveState& state, const CarvePanelInputs& in) {
  const std::size_t index = *state.selected;
  const CarvedRow& row = state.rows[index];
  ImGui::Separator();
  {
    ui::Card card(palette);
    label_value(palette, "Offset", fmt::format("0x{:X}", row.file_offset));
    label_value(palette, "RRV", fmt::format("0x{:08X}", row.rrv_identifier));
    label_value(palette, "UNID", row.unid);
    label_value(palette, "Class", fmt::format("{} (0x{:04X})", shared::note_class_name(row.note_class), row.note_class));
    label_value(palette, "Modified", row.modified ? in.zone.convert(*row.modified) : "(none)");
    ui::add_text("CHECKS PASSED", 10.5f, palette.accent);
    for (nsf::CandidateCheck check : row.evidence.list()) {
      ui::add_text(fmt::format("  • {}", nsf::candidate_check_text(check)), 10, palette.secondary_text);
    }
    ui::add_wrapped_text("These are structural checks. They show the bytes are shaped like a note; they cannot show this "
                         "note was ever committed to the database.",
                         10, palette.secondary_text);
  }
  if (!in.evidence) return;
  // The item table is read once per selection, not once a frame. The row's index is the cache key,
  // and a row whose bytes run past the evidence is cached as an empty inner value, so it is not
  // tried again each frame. prepare_carve_job clears the cache because the same index then means
  // another row.
  if (!state.selected_fields || state.selected_fields->first != index) {
    auto recovered = recover_candidate_fields(row, in.evidence->bytes(), in.item_names, in.item_kinds,
                                              candidate_table_offset(in.ods));
    state.selected_fields.emplace(index, std::nullopt);
    if (recovered) state.selected_fields->second.emplace(std::move(recovered->fields), recovered->recovered);
  }
  if (!state.selected_fields->second) return;
  const auto& [lines, recovered] = *state.selected_fields->second;
  ui::add_text(fmt::format("RECOVERED FIELDS  ({} of {} declared)", recovered, row.items), 11, palette.accent);
  ui::add_wrapped_text("Read from the candidate's own item table. The values are what the bytes say; nothing here "
                       "verifies that this record is the note it appears to be.",
                       10, palette.warning);
  // Tests the number of items and not of lines: a record whose values all read as blank shows no
  // lines but does not get this message.
  if (recovered == 0) {
    ui::add_wrapped_text("No field values could be read from this candidate. Its item table did not walk, which is not "
                         "a finding that the record held no fields.",
                         10, palette.secondary_text);
  }
  ImGui::BeginChild(ImGui::GetID(fmt::format("carve_fields{}", index).c_str()), ImVec2(0, 200), false);
  for (const auto& [name, text] : lines) ui::add_wrapped_text(name + ": " + text, 11, palette.text);
  ImGui::EndChild();
}

}  // namespace

// Used for both the detail view and the exports, so the two read a candidate's items from the same
// place. Without a known layout it falls back to 100, the same value as the default in
// CarveExportInputs.
std::uint32_t candidate_table_offset(const std::optional<nsf::Ods>& ods) {
  return ods ? nsf::note_header_length(*ods) : 100;
}

// The scroll that just brings the whole row into view, or none when it is there already. With a
// pitch of 22, a view of 240 and a scroll of 0, row 12 spans 264 to 286 and gives 46; at scroll
// 46, row 5 spans 110 to 132 and gives none, and row 0 gives 0.
std::optional<float> scroll_to_show(std::size_t row, float pitch, float scroll, float view_height) {
  const float top = static_cast<float>(row) * pitch;
  if (top < scroll) return top;
  if (top + pitch > scroll + view_height) return std::max(0.0f, top + pitch - view_height);
  return std::nullopt;
}

// Called each frame while no job is set, so the flag limits it to one file read until
// prepare_carve_job clears it. Clearing it there makes the panel look again after the run, when a
// cancelled scan may have left a new position.
void look_up_checkpoint(CarveState& state, const CarvePanelInputs& in) {
  if (state.checkpoint_looked_up) return;
  state.checkpoint_looked_up = true;
  if (!in.evidence) return;
  if (auto loaded = load_carve_checkpoint(in.evidence_sha256, in.evidence->bytes().size())) {
    const Checkpoint& c = loaded->checkpoint;
    state.resume_offer = ResumeOffer{loaded->captured_utc, c.next_offset, c.file_len, c.carved_count, c.sessions};
  }
}

// Readies the state for a run and returns the worker's half of it, or none when there is no
// evidence or the resume is refused. A refusal returns before the results are cleared, so earlier
// rows stay on screen.
std::optional<CarveJob> prepare_carve_job(CarveState& state, const CarvePanelInputs& in, bool resume) {
  if (!in.evidence) return std::nullopt;
  std::optional<Checkpoint> resume_from;
  if (resume) {
    // Read again instead of taken from the offer, which holds only the figures shown to the user;
    // the file may also have changed since.
    auto loaded = load_carve_checkpoint(in.evidence_sha256, in.evidence->bytes().size());
    // Only the layout is needed to re-validate; a bucket-slot position is then simply not claimed,
    // and a row claiming it no longer matches.
    std::optional<nsf::Database> db;
    nsf::CandidateLayout layout = layout_without_database(in);
    if (auto opened = nsf::open_database(in.evidence->bytes()); opened.ok()) {
      db.emplace(std::move(*opened));
      // The layout only points to the database, so db is declared outside this block and must live
      // until checkpoint_resumable has returned.
      layout.database = &*db;
    }
    if (!loaded || !checkpoint_resumable(*loaded, in.evidence->bytes(), layout)) {
      state.status = ExportOutcome{false, {}, std::string(kResumeRefused)};
      // The lookup flag is left alone here, so the panel, having looked once, does not offer the
      // refused checkpoint again on the next frame.
      state.resume_offer.reset();
      return std::nullopt;
    }
    resume_from = std::move(loaded->checkpoint);
  } else {
    // A fresh scan discards the stored position, so a later resume cannot continue the earlier
    // scan in place of this one.
    remove_carve_checkpoint(in.evidence_sha256);
    state.status.reset();
  }
  state.rows.clear();
  state.stats.reset();
  // The selection and the cached fields refer to rows by index and would point at the new run's
  // rows if kept.
  state.selected.reset();
  state.selected_fields.reset();
  state.resume_offer.reset();
  state.checkpoint_looked_up = false;
  auto [handle, ends] = shared::make_worker_job<CarveEvent>();
  CarveJob job{std::move(ends.sender),
               in.evidence_sha256,
               in.evidence_path ? shared::path_to_utf8(*in.evidence_path) : std::string(),
               std::move(resume_from),
               in.notes,
               in.evidence,
               ends.cancel};
  state.job.emplace(std::move(handle));
  return job;
}

namespace {

void start_carve_worker(CarveJob job) {
  // The job stays reachable from here: when the system starts no thread, its failure goes over the
  // job's own channel and ends the run as a failure of the worker would.
  auto shared = std::make_shared<CarveJob>(std::move(job));
  // The job is moved out only inside the new thread. If that thread never starts, the job's sender
  // is still whole here and can carry the failure.
  auto started = platform::start_detached_thread([shared] { run_carve_worker(std::move(*shared)); });
  if (!started.ok()) (void)shared->events.send(CarveFailed{carve_start_failure(started.error())});
}

}  // namespace

bool start_carve_resume(CarveState& state, const CarvePanelInputs& in) {
  auto job = prepare_carve_job(state, in, true);
  if (!job) return false;
  start_carve_worker(std::move(*job));
  return true;
}

void start_carve_scan(CarveState& state, const CarvePanelInputs& in) {
  auto job = prepare_carve_job(state, in, false);
  if (job) start_carve_worker(std::move(*job));
}

// Returns the outcome of an export made in this frame, or none. The same outcome is kept in
// state.status, so its message stays after the frame.
std::optional<ExportOutcome> draw_carve_panel(const ui::Palette& palette, CarveState& state, bool& open,
                                              const CarvePanelInputs& in) {
  std::optional<ExportOutcome> outcome;
  ui::add_text("CARVE DELETED NOTES", 12, palette.accent, ui::Family::Semibold);
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - 60));
  ui::add_close_button(open);
  ui::add_wrapped_text("Scans the whole file for note records that enumeration never reached - typically notes whose "
                       "RRV entry is gone but whose bytes have not yet been reused.",
                       10.5f, palette.secondary_text);
  ui::add_wrapped_text("⚠ These are CANDIDATES, not verified notes. Enumeration checks each record against the "
                       "identifier its RRV entry claimed; a carved record has no entry to check against, which is why "
                       "it was not enumerated. Nothing here is merged into the note list.",
                       12, palette.warning);

  if (state.job) {
    if (state.progress) {
      // A total of 0 is taken as 1 to avoid dividing by zero. The percentage is rounded down, so
      // 999 of 1000 reads 99% and not 100%.
      const float len = state.progress->second == 0 ? 1.0f : static_cast<float>(state.progress->second);
      const float fraction = std::min(1.0f, static_cast<float>(state.progress->first) / len);
      const std::string label = fmt::format("{}%", static_cast<int>(std::floor(fraction * 100)));
      ImGui::ProgressBar(fraction, ImVec2(-1, 6), "");
      ui::add_text(label, 10, palette.secondary_text);
    }
    ui::add_text("Scanning", 10.5f, palette.secondary_text);
    ImGui::SameLine();
    if (ui::add_action_button("Cancel")) state.job->cancel();
  } else {
    look_up_checkpoint(state, in);
    const bool loaded = in.evidence != nullptr;
    const bool scan = ui::add_action_button("SCAN FOR DELETED NOTES", loaded);
    bool resume = false;
    if (state.resume_offer) {
      ImGui::SameLine();
      resume = ui::add_action_button("RESUME PREVIOUS SCAN", true,
                                   "Continue from the stored position. The bytes below it were covered by the earlier "
                                   "sitting and are not re-read.");
      const ResumeOffer& o = *state.resume_offer;
      const double len = o.file_len == 0 ? 1.0 : static_cast<double>(o.file_len);
      ui::add_wrapped_text(fmt::format("An earlier scan of this exact file stopped at 0x{:X} of 0x{:X} ({:.1f}%) on {}, "
                                       "with {} candidates so far, across {} sitting(s). Resume continues it; SCAN "
                                       "starts over and discards it.",
                                       o.next_offset, o.file_len, static_cast<double>(o.next_offset) * 100.0 / len,
                                       o.captured_utc, o.carved_count, o.sessions),
                           12, palette.warning);
    }
    // Drawn here only when the function will return before the draw_status call below, which
    // covers runs with candidates; without this condition the message could appear twice.
    if ((!state.stats || state.stats->candidates == 0) && state.status) draw_status(palette, state.status);
    // Acted on after the offer has been drawn, since starting a run resets resume_offer, which
    // that text reads.
    if (loaded && resume) {
      start_carve_resume(state, in);
    } else if (loaded && scan) {
      start_carve_scan(state, in);
    }
  }

  if (!state.stats) return outcome;
  const CarveRunStats& s = *state.stats;
  draw_statistics(palette, s);
  if (s.run_truncated) {
    ui::add_wrapped_text(s.hit_result_cap ? "⚠ The run hit the result cap; this list is not complete, and the "
                                            "candidates beyond the cap were counted but not kept."
                                          : "⚠ The run was cancelled; this list is not complete. The position was "
                                            "saved - RESUME PREVIOUS SCAN continues from it.",
                         12, palette.danger);
  }
  if (s.candidates == 0) {
    ui::add_wrapped_text("No candidates. That means no unreferenced record passed the structural checks - not that the "
                         "database never had a deletion.",
                         10.5f, palette.secondary_text);
    return outcome;
  }
  const bool loaded = in.evidence != nullptr;
  const bool records = ui::add_action_button(
      "EXPORT CANDIDATE RECORDS", loaded,
      "Write each candidate's bytes to a folder, with a manifest of their hashes. These are records that passed "
      "structural checks, not identity-verified notes, and the manifest says so.");
  const bool jsonl = ui::add_action_button("EXPORT CANDIDATES JSONL", loaded,
                                         "One line per candidate with the field values recovered from its record. "
                                         "Every line declares itself a candidate.");
  const bool csv = ui::add_action_button("EXPORT CANDIDATES CSV");
  if ((records || jsonl || csv) && in.dialogs != nullptr) {
    const CarveExportInputs inputs = export_inputs(state, in);
    const auto now = std::chrono::system_clock::now();
    if (records) outcome = export_candidate_records(inputs, *in.dialogs, now);
    if (jsonl) outcome = export_candidates_jsonl(inputs, *in.dialogs, now);
    if (csv) outcome = export_candidates_csv(inputs, *in.dialogs, now);
    // A dismissed dialog gives none and leaves the previous message in place.
    if (outcome) state.status = outcome;
  }
  draw_status(palette, state.status);
  if (state.rows.empty()) return outcome;
  draw_candidate_table(palette, state, in.zone);
  if (state.selected && *state.selected < state.rows.size()) draw_candidate_detail(palette, state, in);
  return outcome;
}

}  // namespace carving
