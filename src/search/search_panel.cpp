/*
 * Draws the search panel anew each frame from SearchPanelState, and the widgets write the user's
 * edits straight back into that state. Work left to the caller, such as starting a search, loading
 * a terms file, opening a note or exporting, is only flagged in the SearchPanelRequests that
 * draw_search_panel returns; cancelling a search and merging pasted terms act at once. The results
 * part depends on order: the sort and filter row marks `listed` stale, refresh_listed rebuilds it,
 * and only then do the export row and the list read it. The list reaches a finding through
 * `listed`, whose entries are indexes into `hits`.
 */
#include "search/search_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "shared/format.hpp"
#include "ui/draw_trace.hpp"
#include "ui/list_keys.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "search/panel_controls.hpp"

namespace search {
namespace {

// Also the width of the progress bar, and less 60 that of the recent-queries drop-down, so the
// three change together.
constexpr float query_box_width = 360;
constexpr float filter_box_width = 180;
constexpr float recent_list_max_height = 320;

constexpr const char* carved_hover =
    "Search the records CARVE recovered. They passed structural checks and have no RRV entry to verify their "
    "identity against, so a hit there is a hit in bytes that look like a deleted note.";
constexpr const char* records_hover =
    "Search the records the RRV table points at that are not notes, as raw printable text. They are not parsed, so "
    "a hit says the term is in the database and where in the file - not which field of which note.";
constexpr const char* archives_hover =
    "Search text inside .zip attachments and OOXML documents, from memory - nothing is extracted to disk. Members "
    "that could not be searched (encrypted, oversized, not text) are counted and reported.";
constexpr const char* paste_hover =
    "Paste a list from an email or a spreadsheet cell. Terms already in the box are counted as duplicates rather "
    "than added twice.";
constexpr const char* load_hover = "One term per line, or comma separated";
constexpr const char* paste_hint = "acme ltd\ninvoice 88213\n\"quarterly report\"";

void draw_header(SearchPanelState& state, const ui::Palette& palette) {
  ui::add_text("FIND IN NSF", 12, palette.accent, ui::Family::Semibold);
  // The button's width is worked out before it is drawn, as text plus padding on both sides, to
  // set it against the right edge. In a window too narrow for that the offset becomes 0, which
  // ImGui's SameLine takes as "right after the title".
  const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - close_width));
  ui::add_close_button(state.open);
  space(6);
}

void draw_query_row(SearchPanelState& state, const ui::Palette& palette, SearchPanelRequests& requests) {
  const bool running = search_running(state);
  // The keyword list gets a box four lines high in which Enter has to make a new line, so its
  // result is ignored and only the Search button starts the search.
  if (state.mode == QueryMode::KeywordList) {
    const float height = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    edit_text("##query", state.query_text, ImVec2(query_box_width, height), true,
              "One term per line, or comma separated", 0, palette);
  } else {
    const char* hint = state.mode == QueryMode::Regex ? "Regular expression"
                                                      : "Search field values, bodies and attachment names";
    // With EnterReturnsTrue the result means that Enter was pressed, not that the text changed.
    // Enter can also raise the request during a running search; start_search ignores it then.
    if (edit_text("##query", state.query_text, ImVec2(query_box_width, 0), false, hint,
                  ImGuiInputTextFlags_EnterReturnsTrue, palette)) {
      requests.start = true;
    }
  }
  ImGui::SameLine();
  if (running) {
    // `job` is dereferenced unchecked and relies on search_running being true only while a job is
    // present. Cancelling leaves the job in place, because the worker still reports a final
    // message.
    if (button("Cancel")) state.job->cancel();
  } else if (button("Search")) {
    requests.start = true;
  }
  space(4);
}

// The "Interpret as" row, with the keyword-list controls in Keyword list mode.
void draw_query_mode_row(SearchPanelState& state, SearchPanelRequests& requests, const ui::Palette& palette) {
  ui::add_text("Interpret as", 12, palette.text);
  constexpr std::array<std::pair<const char*, QueryMode>, 3> modes = {
      {{"Phrase", QueryMode::Phrase}, {"Keyword list", QueryMode::KeywordList}, {"Regex", QueryMode::Regex}}};
  for (const auto& [label, mode] : modes) {
    ImGui::SameLine();
    // The query row is already drawn at this point, so the box takes its new shape in the next
    // frame. The query text is kept and merely read differently.
    if (radio(label, state.mode == mode)) state.mode = mode;
  }
  // Leaving keyword mode hides these controls but does not reset `all_terms`, so the choice is
  // back when the mode is.
  if (state.mode != QueryMode::KeywordList) return;
  vertical_separator(6);
  if (radio("Any term", !state.all_terms)) state.all_terms = false;
  ImGui::SameLine();
  if (radio("All terms", state.all_terms)) state.all_terms = true;
  ImGui::SameLine();
  if (button("Paste terms", paste_hover)) {
    state.paste_window_open = true;
    // Drops the result of an earlier paste, which would otherwise look like the outcome of the one
    // about to be made. The pasted text itself stays.
    state.paste_message.reset();
  }
  ImGui::SameLine();
  if (button("Load terms file", load_hover)) requests.load_terms_file = true;
}

void draw_recent_query_list(SearchPanelState& state, const ui::Palette& palette) {
  for (std::size_t i = 0; i < state.history.size(); ++i) {
    // All rows share the label "##entry", so the index is what gives each its own ImGui identity.
    ImGui::PushID(static_cast<int>(i));
    const std::string label = history_label(state.history[i]);
    // The selectable is one text line high and shows no label of its own; the shortened label is
    // drawn over it afterwards. Picking an entry puts the full query in the box but neither starts
    // a search nor changes the mode.
    if (ImGui::Selectable("##entry", false, 0, ImVec2(0, ImGui::GetTextLineHeight()))) {
      state.query_text = state.history[i];
    }
    ui::add_row_label(label, ImVec2(4, 2), 12, palette.text, state.history[i]);  // where the row starts inside its spacing
    ImGui::PopID();
  }
}

void draw_recent_queries(SearchPanelState& state, const ui::Palette& palette) {
  ui::add_text("Recent", 10.5f, palette.secondary_text);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(query_box_width - 60);
  // Applies to the next window opened, here the drop-down's popup, so it has to come before
  // BeginCombo. It limits the height and leaves the width free.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, recent_list_max_height));
  if (ImGui::BeginCombo("##recent", "pick a query from this session")) {
    draw_recent_query_list(state, palette);
    ImGui::EndCombo();
  }
  ui::trace_last_item(ui::TracedItem::Kind::Button, "pick a query from this session", "", {}, 12);
  ImGui::SameLine();
  ui::add_text(fmt::format("{} kept, this session only - never written to disk", state.history.size()), 10.5f,
               palette.muted_text);
}

void draw_paste_window(SearchPanelState& state, const ui::Palette& palette) {
  ImGui::SetNextWindowSize(ImVec2(420, 330), ImGuiCond_FirstUseEver);
  // ImGui clears `paste_window_open` when the title bar's close button is used, and from the next
  // frame on the window is no longer drawn.
  if (ImGui::Begin("Paste keyword list", &state.paste_window_open, ImGuiWindowFlags_NoSavedSettings)) {
    ui::add_text("One term per line, or comma separated. Nothing is searched until you press Search.", 10.5f,
                 palette.secondary_text);
    space(4);
    const float height = ImGui::GetTextLineHeight() * 10 + ImGui::GetStyle().FramePadding.y * 2;
    edit_text("##paste", state.paste_text, ImVec2(-1, height), true, paste_hint, 0, palette);
    space(4);
    // Counted again in every frame so that the caption follows the typing. It is the number of
    // terms in the paste box alone, before merge_pasted_terms compares them with the query box; at
    // 0 the button is disabled.
    const std::size_t count = split_terms(state.paste_text).size();
    const std::string caption = fmt::format("Add {} term(s)", count);
    if (button(caption.c_str(), nullptr, count > 0)) merge_pasted_terms(state);
    if (state.paste_message) {
      space(2);
      ui::add_text(*state.paste_message, 12, palette.success);
    }
  }
  // Unlike EndCombo, End must be called even when Begin returned false, as it does for a collapsed
  // window.
  ImGui::End();
}

void draw_surface_row(SearchPanelState& state, const SearchPanelInput& input) {
  SurfaceSwitches& on = state.surfaces;
  checkbox("Fields", on.fields);
  ImGui::SameLine();
  checkbox("Body", on.body);
  ImGui::SameLine();
  checkbox("Attachment names", on.attachment_names);
  // Without candidates the switch is hidden but keeps its value, so it reappears as it was once a
  // carve has found some.
  if (input.carved_candidates > 0) {
    ImGui::SameLine();
    checkbox("Carved candidates", on.carved, carved_hover);
  }
  ImGui::SameLine();
  checkbox("Non-note records", on.records, records_hover);
  ImGui::SameLine();
  checkbox("Inside archives", on.archives, archives_hover);
  vertical_separator(8);
  checkbox("Ignore case", state.ignore_case);
  ImGui::SameLine();
  checkbox("Documents only", state.documents_only);
}

// Shows one of three states, an error first, then a running search, then the last finished one;
// the table per term follows separately.
void draw_status(SearchPanelState& state, const ui::Palette& palette) {
  if (state.error) {
    ui::add_wrapped_text("\u26A0 " + *state.error, 12, palette.danger);
  } else if (search_running(state)) {
    // A total of 0 would divide by zero, so the bar stays empty then. 250 of 1000 notes give 0.25,
    // and the upper bound keeps the bar from running past its end.
    const float fraction =
        state.notes_total == 0
            ? 0.0f
            : std::min(1.0f, static_cast<float>(static_cast<double>(state.notes_scanned) /
                                                static_cast<double>(state.notes_total)));
    ImGui::ProgressBar(fraction, ImVec2(query_box_width, 0), "");
    ui::add_text(fmt::format("Scanning {} of {} notes - {} hits so far", state.notes_scanned, state.notes_total,
                             state.hits.size()),
                 12, palette.text);
  } else if (state.last_query) {
    std::string line = fmt::format("{} hits for \"{}\" across {} notes scanned", state.hits.size(), *state.last_query,
                                   state.notes_scanned);
    // A cancelled search keeps its findings, so the line must say how far it came: "3 hits for
    // "acme" across 40 notes scanned - cancelled after 40 of 900 notes".
    if (!state.walk_complete) {
      line += fmt::format(" - cancelled after {} of {} notes", state.notes_scanned, state.notes_total);
    }
    ui::add_wrapped_text(line, 12, state.hits.empty() ? palette.secondary_text : palette.success);
    if (state.result_cap_reached) {
      ui::add_wrapped_text(fmt::format("\u26A0 Result cap of {} reached - this list is not complete. Narrow the query "
                                       "or a surface to see every hit.",
                                       search_result_cap),
                           12, palette.warning);
    }
  }
  // A single term needs no breakdown. The test of `last_query` holds the table back until a search
  // has finished.
  if (state.term_counts.size() > 1 && state.last_query) {
    space(6);
    ui::add_text("PER TERM", 11, palette.accent, ui::Family::Semibold);
    space(2);
    for (const TermCount& row : state.term_counts) {
      // Counts are right-aligned to six places in a monospaced font to keep the terms in one
      // column. Terms without a hit stay in the table, in a dimmer colour, because their absence
      // is a result too.
      ui::add_text(fmt::format("{:>6}  {}", row.count, row.term), 11,
                   row.count > 0 ? palette.text : palette.secondary_text, ui::Family::Monospace);
    }
  }
}

void draw_sort_and_filter_row(SearchPanelState& state, const ui::Palette& palette) {
  ui::add_text("Sort", 11, palette.secondary_text);
  // The order must match the values of SortColumn, since the loop index is cast to the column.
  constexpr std::array<const char*, 5> labels = {"Found", "Note", "Surface", "Field", "Term"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    ImGui::SameLine();
    const auto column = static_cast<SortColumn>(i);
    const bool current = state.sort_column == column;
    // Sized to its text because a selectable otherwise fills the rest of the line and leaves no
    // room for the next label.
    const ImVec2 size = ImGui::CalcTextSize(labels[i]);
    if (ImGui::Selectable(labels[i], current, 0, size)) {
      // From Found, a click on Note sorts by note ascending and a second click turns it to
      // descending.
      if (current) {
        state.sort_ascending = !state.sort_ascending;
      } else {
        state.sort_column = column;
        state.sort_ascending = true;
      }
      state.listed_stale = true;
    }
    ui::trace_last_item(ui::TracedItem::Kind::Button, labels[i], current ? "selected" : "", {}, 12);
  }
  if (state.sort_column != SortColumn::Found) {
    ImGui::SameLine();
    ui::add_text(state.sort_ascending ? "asc" : "desc", 10.5f, palette.secondary_text);
  }
  vertical_separator(8);
  if (edit_text("##filter", state.filter_text, ImVec2(filter_box_width, 0), false, "Filter these results", 0,
                palette)) {
    // Set on every edit, so the list narrows while the user types; refresh_listed picks the flag
    // up later in the same frame.
    state.listed_stale = true;
  }
}

void draw_coverage_lines(const SearchPanelState& state, const ui::Palette& palette, const SearchPanelInput& input) {
  if (state.surfaces.carved && input.carved_candidates > 0) {
    ui::add_wrapped_text(fmt::format("{} carved candidate(s) searched. They are candidates, not identity-verified notes: "
                                     "a hit there says these bytes contain the term, not that a note did.",
                                     input.carved_candidates),
                         11, palette.warning);
  }
  if (state.surfaces.records) {
    if (input.non_note_records > 0) {
      ui::add_wrapped_text(fmt::format("{} non-note record(s) searched as raw printable text. They are not parsed: a "
                                       "hit there says the term is in the database, not which field of which note it "
                                       "belongs to.",
                                       input.non_note_records),
                           11, palette.secondary_text);
    } else {
      ui::add_wrapped_text("No non-note records in this database, so none were searched.", 11,
                           palette.secondary_text);
    }
  }
  if (state.surfaces.archives) {
    const ArchiveCoverage& c = state.archive_coverage;
    // Warns when an archive did not open or some member was not searched. With 10 members present
    // and 9 searched the line is a warning. With all 10 searched it is not, even if one was read
    // only in part, because truncated members count as searched.
    const bool gap = c.archives_unopened > 0 || c.members_searched < c.members_present;
    ui::add_wrapped_text(describe_archive_coverage(c), 11, gap ? palette.warning : palette.secondary_text);
  }
}

void draw_export_row(const SearchPanelState& state, const ui::Palette& palette, SearchPanelRequests& requests) {
  ui::add_text(fmt::format("{} of {} findings listed", state.listed.size(), state.hits.size()), 10.5f, palette.text);
  ImGui::SameLine();
  // Only raises the request; the outcome shows below once `export_status` has been set.
  if (button("EXPORT LISTED FINDINGS")) requests.export_findings = true;
  if (state.export_status) {
    if (state.export_status->written) {
      ui::add_wrapped_text("\u25CF Findings written to " + state.export_status->text, 11, palette.success);
    } else {
      ui::add_wrapped_text("\u26A0 " + state.export_status->text, 11, palette.danger);
    }
  }
}

// One finding: its tag, note, class and where on the first line, the snippet on the second.
void draw_hit_row(const SearchHit& hit, std::size_t hit_index, bool selected, bool show_term, float width,
                  const shared::DisplayZone& zone, const ui::Palette& palette, SearchPanelRequests& requests) {
  // The identity comes from the index into `hits`, not from the row's position, so it stays with
  // the finding when the list is sorted or filtered anew.
  ImGui::PushID("nsf_hit");
  ImGui::PushID(static_cast<int>(hit_index));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The button is submitted first to claim the whole row for clicks, and the texts are then drawn
  // over it from the same corner. ImGui does not accept a width of zero, hence the minimum of 1.
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, width), search_row_height));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered || selected) {
    // Has to precede the texts, because a draw list paints in order and the fill would cover them.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x - 4, at.y - 2),
                                              ImVec2(at.x + width + 4, at.y + search_row_height + 2),
                                              ui::to_imu32(palette.raised_surface), 3);
  }
  // Records and carved candidates belong to no note and carry `no_note_index`, so a click on them
  // does nothing.
  if (clicked && surface_has_note(hit.surface)) requests.open_note = hit.note_index;
  // The position below the button, spacing included. It is restored at the end so that the row
  // takes up the same height whatever its texts did to the cursor.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(at);
  ui::add_text(surface_row_tag(hit.surface), 10, palette.accent, ui::Family::Monospace);
  ImGui::SameLine();
  ui::add_text(fmt::format("0x{:08X}", hit.rrv), 10.5f, palette.secondary_text, ui::Family::Monospace);
  ImGui::SameLine();
  ui::add_text(shared::note_class_name(hit.note_class), 10.5f, palette.secondary_text);
  ImGui::SameLine();
  ui::add_text(hit.where, 11, palette.text, ui::Family::Semibold);
  if (show_term) {
    ImGui::SameLine();
    ui::add_text("[" + hit.term + "]", 10, palette.accent);
  }
  // The snippet wraps at the row's right edge where its script lets a line break. Lines the row
  // cannot hold whole are not drawn, so that nothing runs into the next row.
  const Snippet shown = displayed_snippet(hit, zone);
  const std::array<ui::StyledText, 3> snippet = {
      ui::StyledText{shown.before, 11, palette.secondary_text},
      ui::StyledText{shown.match, 11, palette.accent, ui::Family::Semibold},
      ui::StyledText{shown.after, 11, palette.secondary_text}};
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float line_height = ui::text_extent(ui::Family::Proportional, 11, "").y;
  const float whole_lines = std::floor((at.y + search_row_height - start.y) / line_height);
  // The last argument intersects this with the current clip, so a row half scrolled out still
  // stays inside the list.
  ImGui::PushClipRect(ImVec2(start.x, start.y), ImVec2(at.x + width, start.y + whole_lines * line_height), true);
  // ImGui wants the wrap position relative to the window, while the row's edges are screen
  // coordinates. The distance to the right edge is therefore added to the cursor's local x: local
  // 4, row and snippet starting at screen 104 and a width of 500 give 504.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (at.x + width - start.x));
  ui::add_wrapped_texts(snippet);
  ImGui::PopTextWrapPos();
  ImGui::PopClipRect();
  ImGui::SetCursorScreenPos(after);
  ImGui::PopID();
  ImGui::PopID();
}

void draw_results_list(SearchPanelState& state, const shared::DisplayZone& zone, const ui::Palette& palette,
                       SearchPanelRequests& requests) {
  // A scroll asked for by the keys of the last frame applies as the list begins.
  if (state.scroll_request) ImGui::SetNextWindowScroll(ImVec2(-1, *std::exchange(state.scroll_request, std::nullopt)));
  ImGui::BeginChild("##search_results", ImVec2(0, 0), false);
  // Must equal what draw_hit_row really takes up, since both the clipper and the scroll arithmetic
  // below rely on it.
  const float pitch = search_row_height + ImGui::GetStyle().ItemSpacing.y;
  // Leaves 4 pixels on each side, which the highlight of a hovered or selected row fills.
  const float width = ImGui::GetContentRegionAvail().x - 8;
  const bool show_term = state.term_counts.size() >= 2;

  const ui::ListKeyOutcome keys = ui::navigate_list_by_keys(state.selection, state.listed.size());
  // The selection is a position in `listed`, which a new filter can shorten, so it is checked
  // before the two lookups.
  if (keys.enter_pressed && state.selection && *state.selection < state.listed.size()) {
    const SearchHit& hit = state.hits[state.listed[*state.selection]];
    if (surface_has_note(hit.surface)) requests.open_note = hit.note_index;
  }
  const float visible = ImGui::GetWindowHeight();
  // Scrolls just far enough to show the selected row whole. With a pitch of 40 and 200 visible
  // from offset 0, row 6 spans 240 to 280 and asks for 80; going back to row 1, which starts at
  // 40, then asks for 40. A row already in view asks for nothing.
  if (keys.selection_changed && state.selection && visible > 0) {
    const float top = static_cast<float>(*state.selection) * pitch;
    const float offset = ImGui::GetScrollY();
    if (offset > top) {
      state.scroll_request = top;
    } else if (top + pitch > offset + visible) {
      state.scroll_request = std::max(0.0f, top + pitch - visible);
    }
  }

  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 4);
  ImGuiListClipper clipper;
  // Given a fixed row height, the clipper steps through the visible rows only, which keeps a list
  // of up to `search_result_cap` findings cheap to draw.
  clipper.Begin(static_cast<int>(state.listed.size()), pitch);
  while (clipper.Step()) {
    for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
      const auto row = static_cast<std::size_t>(position);
      const std::size_t hit_index = state.listed[row];
      ImGui::SetCursorPosX(4);
      draw_hit_row(state.hits[hit_index], hit_index, state.selection == row, show_term, width, zone, palette,
                   requests);
    }
  }
  ImGui::EndChild();
}

}  // namespace

// Replaces stored times with their form in the display zone, for findings in time values only. It
// works on the three parts joined, because a match can begin or end in the middle of a time.
Snippet displayed_snippet(const SearchHit& hit, const shared::DisplayZone& zone) {
  if (!hit.times) return hit.snippet;
  std::string whole = hit.snippet.before + hit.snippet.match + hit.snippet.after;
  std::size_t match_start = hit.snippet.before.size();
  std::size_t match_end = match_start + hit.snippet.match.size();
  // Written as a sum because subtracting from the unsigned size would wrap round for a text
  // shorter than one time.
  for (std::size_t at = 0; at + shared::kStoredTimeLength <= whole.size(); ++at) {
    const std::string_view stored = std::string_view(whole).substr(at, shared::kStoredTimeLength);
    const std::string shown = zone.convert(stored);
    // An unchanged result leaves nothing to replace here, so the window moves on by one byte.
    if (shown == stored) continue;
    // The match offsets are not shifted afterwards, so this counts on a converted time being as
    // long as the stored one.
    whole.replace(at, shared::kStoredTimeLength, shown);
    // True when the match and the time share at least one byte; merely touching does not count.
    // The match then grows to cover the whole time, since the matched digits may no longer stand
    // there: a match from 7 to 9 in a time starting at 5 becomes 5 to 5 plus the time's length.
    if (match_start < at + shared::kStoredTimeLength && at < match_end) {
      match_start = std::min(match_start, at);
      match_end = std::max(match_end, at + shared::kStoredTimeLength);
    }
    // Together with the loop's own increment this continues right behind the replaced time, so
    // converted text is not converted again.
    at += shared::kStoredTimeLength - 1;
  }
  return Snippet{whole.substr(0, match_start), whole.substr(match_start, match_end - match_start), whole.substr(match_end)};
}

SearchPanelRequests draw_search_panel(SearchPanelState& state, const ui::Palette& palette,
                                      const SearchPanelInput& input) {
  SearchPanelRequests requests;
  draw_header(state, palette);
  draw_query_row(state, palette, requests);
  draw_query_mode_row(state, requests, palette);
  if (!state.history.empty()) {
    space(2);
    draw_recent_queries(state, palette);
  }
  if (state.paste_window_open) draw_paste_window(state, palette);
  if (state.list_status) ui::add_text(*state.list_status, 10.5f, palette.secondary_text);
  space(4);
  draw_surface_row(state, input);
  // Archives, records and carved candidates do not count here: with the three note surfaces off,
  // start_search ignores the request even if those are on.
  if (!state.surfaces.any_note_surface()) {
    space(4);
    ui::add_text("\u26A0 No surface selected - nothing would be searched.", 12, palette.warning);
  }
  space(8);
  draw_status(state, palette);
  // `hits` is the unfiltered list, so a filter that matches nothing does not hide its own box.
  // Requests raised by the rows above are still returned.
  if (state.hits.empty()) return requests;
  space(8);
  ImGui::Separator();
  space(4);
  draw_sort_and_filter_row(state, palette);
  // Must stand between the row that can mark the list stale and the code that reads `listed`, so
  // that a new sort or filter shows in the same frame.
  refresh_listed(state);
  space(4);
  // The archive counts arrive with the summary of a finished search, so nothing is said about
  // coverage before then.
  if (state.last_query) draw_coverage_lines(state, palette, input);
  draw_export_row(state, palette, requests);
  // Comes last because its child window takes all the space that remains in the panel.
  draw_results_list(state, input.zone, palette, requests);
  return requests;
}

}  // namespace search
