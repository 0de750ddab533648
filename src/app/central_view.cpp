/*
 * Chooses the one view that fills the central panel in a frame, draws it, and turns what its panel
 * returns into a CentralAction. Changes to the window's own state, such as closing a tool,
 * selecting a note or restricting the note list, are applied to App at once, while custody
 * entries, artifacts and most notices wait in the action for carry_out_central_actions. The choice
 * is made once at the start of the frame, so a tool closed while drawing gives way to another view
 * in the next frame. The views share the note list's selection, and the detail view keeps its
 * built note in a cache in App so that it is not parsed again every frame.
 */
#include "app/central_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/cross_search_view.hpp"
#include "app/file_identification_panel.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "app/report_view.hpp"
#include "app/search_view.hpp"
#include "app/yara_section.hpp"
#include "correspondence/comm_map_panel.hpp"
#include "app/shell_view.hpp"
#include "carving/carve_panel.hpp"
#include "carving/raw_explorer.hpp"
#include "carving/records.hpp"
#include "shared/text.hpp"
#include "ui/fonts.hpp"
#include "ui/draw_trace.hpp"
#include "ui/theme.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "shared/file_io.hpp"
#include "shared/text.hpp"
#include "ui/widgets.hpp"

namespace app {

namespace {

// Writes an attachment where the examiner chooses. A cancelled dialog does nothing; a failed write
// leaves no trace. The evidence file itself is never a target, and nothing is saved from an evidence
// file that changed since it was hashed.
void save_body_attachment(App& app, const nsf::BodyAttachment& attachment) {
  // Without dialogs there is no way to ask for a path, so the evidence is not checked at all in
  // that case.
  if (app.dialogs == nullptr || !check_evidence_unchanged(app)) return;
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file({"", {}, attachment.name});
  // Two layers are tested: the outer result is false when the dialog itself failed, the inner
  // optional is empty when it was cancelled.
  if (!chosen || !*chosen) return;
  std::error_code ec;
  // equivalent compares the files themselves and not the spelling of their paths, so a link to the
  // evidence is refused too. For a path that does not exist yet it returns false through ec
  // instead of throwing, and the save goes on.
  if (app.evidence_path && std::filesystem::equivalent(**chosen, *app.evidence_path, ec)) return;
  // A view over the attachment's own bytes, without a copy; the attachment must outlive the write
  // below.
  const std::string_view bytes(reinterpret_cast<const char*>(attachment.bytes.data()), attachment.bytes.size());
  (void)shared::replace_file_atomically(**chosen, bytes);
}

// The CUSTODY LOG tool; a CSV export's outcome fills its slot.
void draw_custody_tool(App& app, const ui::Palette& palette, CentralAction& action) {
  // Dear ImGui needs EndChild after every BeginChild whatever BeginChild returns, so no path may
  // leave the function between the two.
  ImGui::BeginChild("##custody_log");
  if (auto outcome = custody::draw_custody_panel(palette, app.custody_panel, app.custody, *app.dialogs)) {
    if (outcome->failed) {
      action.custody_csv_export = ExportFailed{outcome->text};
    } else {
      action.custody_csv_export = ExportWritten{outcome->written};
    }
  }
  ImGui::EndChild();
  // The panel clears its open flag to ask to be closed. The exchange reads that request and sets
  // the flag back to true in one step; left false, it would close the tool again on the first
  // frame after it is reopened.
  if (!std::exchange(app.custody_panel.open, true)) app.tool_views.close(Tool::CustodyLog);
}

// The CONTAINER tool over the session's artifacts; a written container fills its slot.
void draw_container_tool(App& app, const ui::Palette& palette, CentralAction& action) {
  const custody::ContainerPanelInput input = container_panel_input(app);
  ImGui::BeginChild("##container");
  // The panel's optional result goes straight into the slot, so a frame in which no container was
  // written leaves it empty.
  action.container_written =
      custody::draw_container_panel(palette, app.container_panel, app.session_artifacts, input, *app.dialogs);
  ImGui::EndChild();
  // Same handshake as in the custody tool: read the close request, then restore the flag for the
  // next opening.
  if (!std::exchange(app.container_panel.open, true)) app.tool_views.close(Tool::Container);
}

// The trust store for the signature of a program that would open a saved attachment.
integrity::TrustStore attachments_trust_store(const App& app) {
  integrity::TrustStore trust;
  // Without a configured store the TrustStore keeps its default location.
  if (const auto& store = app.about.settings.authenticode_trust_store) trust.location = *store;
  return trust;
}

// A carving panel's outcome in the form the central actions record.
std::optional<ExportOutcome> to_central_outcome(const std::optional<carving::ExportOutcome>& outcome) {
  // Keeps three cases apart: nothing exported this frame stays empty, a written export carries its
  // path, and a failed one its message. Turning the first into a failure would log one in every
  // idle frame.
  if (!outcome) return std::nullopt;
  if (outcome->written) return ExportWritten{outcome->path};
  return ExportFailed{outcome->message};
}

carving::CarvePanelInputs carve_inputs(const App& app) {
  // The members are filled by position, so their order must follow the declaration of
  // CarvePanelInputs. The ODS is empty when no file header was read.
  return {app.evidence_bytes,
          app.evidence_sha256,
          app.evidence_path,
          app.note_list,
          *app.item_names,
          *app.item_kinds,
          app.file_header ? std::optional<nsf::Ods>(app.file_header->ods) : std::nullopt,
          app.dialogs,
          app.display_zone};
}

// What the note view shows in place of the note when the evidence does not open.
std::string open_failed_line(const nsf::NsfError& error) { return "Open failed: " + nsf::format_nsf_error(error); }

// Opens the database and reads the note's items anew in each frame that shows them; there is no
// cache here. The caller must already have checked that a note is selected and that its index lies
// inside the note list, as both are used unchecked.
void draw_raw_items(App& app, const ui::Palette& palette) {
  const std::size_t index = *app.list.selected_note;
  auto db = nsf::open_database(app.evidence());
  if (!db.ok()) {
    ui::add_text(open_failed_line(db.error()), 12, palette.danger);
    return;
  }
  const nsf::NoteHeader& note = (*app.note_list)[index];
  const std::vector<nsf::Item> items = nsf::read_note_items(*db, note);
  carving::draw_raw_explorer_panel(palette, app.raw_item_view,
                                   {note, items, *app.item_names, *app.item_kinds, db->ods(), app.dialogs, app.evidence_path});
}

}  // namespace

// Replaces the whole state by a fresh one and carries over only the open flag. The new value is
// built from the old flag before the assignment overwrites it.
void reset_raw_item_view(App& app) { app.raw_item_view = carving::RawExplorerState{.open = app.raw_item_view.open}; }

void open_note_from_tool(App& app, std::size_t index, Tool tool) {
  notes::NoteListState& list = app.list;
  // A class with bit 0x0001 clear is one the documents-only filter would hide: 0x0002 & 0x0001 is
  // 0, so the filter goes off, while 0x0003 leaves it on. The size test comes first so that an
  // index past the end never reads the list.
  if (list.documents_only && index < app.note_list->size() && ((*app.note_list)[index].note_class & 0x0001) == 0) {
    list.documents_only = false;
  }
  list.filter_text.clear();
  // The filters may just have changed, so the rows are marked as out of date.
  list.rows_dirty = true;
  list.selected_note = index;
  // The raw view's state refers to the items of the note selected before and must not be applied
  // to the new one.
  reset_raw_item_view(app);
  // An open tool comes before the selected note in choose_central_view, so the note would stay
  // covered if the tool were not closed.
  app.tool_views.close(tool);
}

CentralView choose_central_view(const App& app) {
  const ToolViews& tools = app.tool_views;
  // Tested before the evidence, because cross search can be shown with no evidence file open;
  // every view below needs one.
  if (tools.shown(Tool::CrossSearch)) return CentralView::CrossSearch;
  if (!app.evidence_path) return CentralView::OpenScreen;
  // The order of the table is the precedence when several tools are open: with Carve and Timeline
  // both shown, Carve is drawn and Timeline appears once Carve is closed. A new tool needs a row
  // here and a case in draw_central_view.
  constexpr std::pair<Tool, CentralView> kToolOrder[] = {
      {Tool::Records, CentralView::Records},       {Tool::Carve, CentralView::Carve},
      {Tool::Yara, CentralView::Yara},             {Tool::Container, CentralView::Container},
      {Tool::CustodyLog, CentralView::CustodyLog}, {Tool::Attachments, CentralView::Attachments},
      {Tool::Report, CentralView::Report},         {Tool::CommMap, CentralView::CommMap},
      {Tool::Timeline, CentralView::Timeline},     {Tool::Search, CentralView::Search},
  };
  for (const auto& [tool, view] : kToolOrder) {
    if (tools.shown(tool)) return view;
  }
  // Only asks whether a note is selected; whether its index is still inside the note list is
  // checked when the note is drawn.
  if (app.list.selected_note) return CentralView::Note;
  return CentralView::FileIdentification;
}

custody::ContainerPanelInput container_panel_input(const App& app) {
  // When the key cannot be had, the panel is given a null key instead of an error.
  const auto key = custody::session_signing_key();
  return {app.custody.session_id,
          app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : "",
          app.evidence_sha256,
          custody::existing_custody_segments(app.custody),
          key.ok() ? *key : nullptr,
          app.evidence_bytes.get()};
}

// The pointer returned leads into App's cache, so it holds only until a later call rebuilds the
// view for another note or other evidence; callers should use it within the frame.
const std::variant<notes::NoteDetail, std::string>* selected_note_view(App& app) {
  const std::optional<std::size_t> selected = app.list.selected_note;
  if (!selected || !app.evidence_bytes || *selected >= app.note_list->size()) return nullptr;
  SelectedNoteCache& cache = app.selected_note_cache;
  // Both the index and the evidence bytes must match. The index alone is not enough, since note 5
  // of one file would then be shown for note 5 of the next.
  if (cache.view && cache.index == *selected && cache.evidence == app.evidence_bytes.get()) return &*cache.view;
  cache.index = *selected;
  cache.evidence = app.evidence_bytes.get();
  if (nsf::NsfResult<nsf::Database> db = nsf::open_database(app.evidence()); !db) {
    // The failure is cached like a note, so a database that does not open is not tried again on
    // every frame while the selection stays the same.
    cache.view = open_failed_line(db.error());
  } else {
    const nsf::NoteHeader& note = (*app.note_list)[*selected];
    // The table also tells which items are absent and how many descriptors there are, and both go
    // into the detail beside the items that could be read.
    const nsf::ItemTable table = nsf::read_item_table(*db, note);
    cache.view = notes::build_note_detail({note, table.items, *app.item_names, *app.item_kinds,
                                           nsf::read_note_body(*db, note),
                                           notes::name_absent_items(table.absent, *app.item_names),
                                           table.descriptor_count});
    // The note's fields and body are made in the fonts before this frame draws them.
    ui::prepare_text(std::get<notes::NoteDetail>(*cache.view).shown_characters);
  }
  return &*cache.view;
}

TimelineFilterApplied apply_timeline_bar(App& app, const correspondence::TimelineBar& bar) {
  notes::NoteListState& list = app.list;
  // A bar's positions are checked against the note list before use: a stale or damaged result
  // cannot select a row that is not there.
  std::set<std::size_t> kept;
  for (const std::uint64_t index : bar.notes) {
    // With 5 rows, the positions 2, 7, 2 keep only row 2: 7 is out of range and the set drops the
    // repeat.
    if (index < list.rows.size()) kept.insert(static_cast<std::size_t>(index));
  }
  // The documents-only filter goes off only if it would hide every kept row. One document among
  // them is enough to leave it on, and the other kept notes then stay hidden. An empty set also
  // switches it off.
  if (list.documents_only &&
      std::none_of(kept.begin(), kept.end(), [&](std::size_t i) { return list.rows[i].is_document; })) {
    list.documents_only = false;
  }
  list.filter_text.clear();
  // Counted before the set is moved into the restriction, as its contents cannot be relied on
  // afterwards.
  const std::uint64_t count = kept.size();
  list.list_restriction = notes::ListRestriction{bar.label, std::move(kept)};
  list.rows_dirty = true;
  // The note selected before may lie outside the bar, so the selection is dropped and the central
  // panel does not go on showing it.
  list.selected_note.reset();
  app.tool_views.close(Tool::Timeline);
  return {bar.label, count};
}

namespace {

correspondence::WalkSource walk_source(const App& app) {
  return {app.evidence_bytes, app.note_list, app.item_names, app.item_kinds};
}

// The scrolling area begun next opens at its top.
void start_at_top() { ImGui::SetNextWindowScroll(ImVec2(0, 0)); }

}  // namespace

// Each case fills only the slots of the view it draws; the timeline export is the exception and is
// collected after the switch for whichever view was shown.
CentralAction draw_central_view(App& app, const ui::Palette& palette) {
  CentralAction action;
  switch (choose_central_view(app)) {
    case CentralView::OpenScreen:
      ImGui::Dummy(ImVec2(0, 40));
      action.open_file = draw_open_screen(palette);
      break;
    case CentralView::Records: {
      ImGui::BeginChild("##records_view");
      // Passed to the panel by reference and cleared there when the examiner closes it; as it is
      // local, it starts true in every frame.
      bool open = true;
      const carving::RecordsInputs inputs{app.non_note_records.rows,
                                          app.non_note_records.summary_slots,
                                          app.non_note_records.unexamined_slots,
                                          app.evidence(),
                                          app.database_loaded(),
                                          app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : std::string(),
                                          app.evidence_sha256,
                                          app.evidence_path,
                                          app.dialogs};
      action.records_export =
          to_central_outcome(carving::draw_non_note_records_panel(palette, app.records_view, open, inputs));
      if (!open) app.tool_views.close(Tool::Records);
      ImGui::EndChild();
      break;
    }
    case CentralView::Carve: {
      ImGui::BeginChild("##carve_view");
      bool open = true;
      action.carve_export = to_central_outcome(carving::draw_carve_panel(palette, app.carve, open, carve_inputs(app)));
      if (!open) app.tool_views.close(Tool::Carve);
      ImGui::EndChild();
      break;
    }
    case CentralView::Note:
      // A scrolling area of its own: the central panel itself does not scroll.
      if (app.note_view_shown != app.list.selected_note) start_at_top();
      // Remembers which note was drawn, so the scroll position is reset only when the selection
      // changes and not on every frame.
      app.note_view_shown = app.list.selected_note;
      ImGui::BeginChild("##note_detail");
      // Raw mode takes precedence over the detail view. The selection and range tests are what
      // draw_raw_items relies on; if one fails, selected_note_view gets its turn and returns null
      // for such a selection, which leaves the area empty.
      if (app.raw_item_view.open && app.database_loaded() && app.list.selected_note &&
          *app.list.selected_note < app.note_list->size()) {
        draw_raw_items(app, palette);
      } else if (const auto* view = selected_note_view(app)) {
        if (const auto* failure = std::get_if<std::string>(view)) {
          ui::add_text(*failure, 12, palette.danger);
        } else {
          const auto& detail = std::get<notes::NoteDetail>(*view);
          // The panel returns the position of the attachment to save, which indexes the same body
          // that was just drawn.
          if (const std::optional<std::size_t> save = notes::draw_note_detail(detail, app.safe_view_on, app.display_zone, palette)) {
            save_body_attachment(app, detail.body->attachments[*save]);
          }
          ImGui::Dummy(ImVec2(0, 8));
          if (ui::add_action_button("SHOW RAW ITEMS", true, "Every item on this note with its bytes")) {
            // The raw items appear from the next frame on. The selection is cleared so that the
            // view does not open on an item picked earlier.
            app.raw_item_view.open = true;
            app.raw_item_view.selected_item.reset();
          }
          ImGui::Dummy(ImVec2(0, 10));
          constexpr const char* kSaveNote = "SAVE THIS NOTE AS EML / MSG";
          // Kept outside the font's scope, so the save and its dialog run only after the button's
          // font has been taken off again.
          bool save_note = false;
          {
            ui::ScopedFont font(ui::Family::Proportional, 13);  // the button text style
            save_note = ImGui::Button(kSaveNote);
            ui::trace_last_item(ui::TracedItem::Kind::Button, kSaveNote, {}, palette.accent, 13);
          }
          // The selection can be used without a test here, because selected_note_view returned a
          // note and so the index is set and in range.
          if (save_note) save_note_to_chosen_file(app, (*app.note_list)[*app.list.selected_note], action);
        }
      }
      ImGui::EndChild();
      break;
    case CentralView::CrossSearch:
      draw_cross_search_view(app, palette, action);
      break;
    case CentralView::Search:
      draw_search_view(app, palette, action);
      break;
    case CentralView::CustodyLog:
      draw_custody_tool(app, palette, action);
      break;
    case CentralView::Container:
      draw_container_tool(app, palette, action);
      break;
    case CentralView::CommMap: {
      bool open = true;
      ImGui::BeginChild("##comm_map");
      const std::optional<std::uint64_t> note =
          correspondence::draw_comm_map_panel(palette, app.comm_map, walk_source(app), app.display_zone, open);
      ImGui::EndChild();
      if (!open) app.tool_views.close(Tool::CommMap);
      // Runs after EndChild, when the map's area is finished, and closes the tool itself, so
      // picking a note and closing the map lead to the same state.
      if (note) open_note_from_tool(app, static_cast<std::size_t>(*note), Tool::CommMap);
      break;
    }
    case CentralView::Timeline: {
      bool open = true;
      ImGui::BeginChild("##timeline");
      std::vector<correspondence::CarvedTime> carved;
      // Times found by the carve tool are passed along with the notes, so the timeline depends on
      // what that tool's state holds at this moment.
      for (const auto& [seconds, offset] : carving::carved_modified_times(app.carve)) carved.push_back({seconds, offset});
      const correspondence::TimelinePanelInput input{walk_source(app), carved, app.dialogs, app.evidence_path,
                                                     app.display_zone};
      const std::optional<correspondence::TimelineBar> bar =
          correspondence::draw_timeline_panel(palette, app.timeline, input, open);
      ImGui::EndChild();
      if (!open) app.tool_views.close(Tool::Timeline);
      // The list is restricted at once; the slot only carries the label and the count for the
      // custody entry and the notice.
      if (bar) action.timeline_filter = apply_timeline_bar(app, *bar);
      break;
    }
    case CentralView::FileIdentification:
      // The request is used up when read. Were the flag left set, the area would jump back to its
      // top on every frame and could not be scrolled.
      if (std::exchange(app.identification_to_top, false)) start_at_top();
      ImGui::BeginChild("##file_identification");
      draw_file_identification_panel(app, palette);
      ImGui::EndChild();
      break;
    case CentralView::Attachments: {
      ImGui::BeginChild("##attachments");
      const attachments::AttachmentsInput input{app.evidence_bytes, app.note_list, app.evidence_path,
                                                attachments_trust_store(app)};
      const attachments::AttachmentsPanelResult result =
          attachments::draw_attachments_panel(palette, app.attachments, input, app.dialogs, app.textures);
      ImGui::EndChild();
      if (result.close) app.tool_views.close(Tool::Attachments);
      if (result.open_note) open_note_from_tool(app, *result.open_note, Tool::Attachments);
      for (attachments::PendingSave& save : app.attachments.pending_saves) {
        action.saved_attachments.push_back(std::move(save.path));
      }
      // The paths were moved into the action above, so the list must be emptied here; otherwise
      // the next frame would record the same saves again with paths already moved from.
      app.attachments.pending_saves.clear();
      break;
    }
    case CentralView::Report:
      draw_report_view(app, palette, action);
      break;
    case CentralView::Yara: {
      ImGui::BeginChild("##yara");
      // The carve tool's candidates are scanned with the attachments and records.
      std::vector<attachments::EvidenceSpan> carved;
      for (const carving::CarvedSpan& span : carving::carved_byte_spans(app.carve)) {
        // Filled by position: file offset, then RRV identifier, then length.
        carved.push_back({span.file_offset, span.rrv_identifier, span.length});
      }
      const YaraSectionResult result = draw_yara_section(app, palette, carved);
      ImGui::EndChild();
      if (result.close) app.tool_views.close(Tool::Yara);
      // Empty unless a scan has something to record, so simply showing the tool adds nothing to
      // the custody log.
      if (result.scan_detail) action.yara_scan = *result.scan_detail;
      if (result.open_note) open_note_from_tool(app, *result.open_note, Tool::Yara);
      break;
    }
    default:
      // The tool panels draw here once their tools are part of the program.
      break;
  }
  // A finished timeline export is handed back exactly once, whichever view is shown.
  if (auto outcome = std::exchange(app.timeline.pending_export, std::nullopt)) {
    // The timeline has outcome types of its own, which are translated here into the form shared by
    // the other exports.
    if (const auto* written = std::get_if<correspondence::TimelineCsvWritten>(&*outcome)) {
      action.timeline_csv = ExportWritten{written->path};
    } else {
      action.timeline_csv = ExportFailed{std::get<correspondence::TimelineCsvFailed>(*outcome).message};
    }
  }
  return action;
}

}  // namespace app
