#include "app/central_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/cross_search_view.hpp"
#include "app/file_identification_panel.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "correspondence/comm_map_panel.hpp"
#include "app/shell_view.hpp"
#include "ui/theme.hpp"
#include "nsf/body.hpp"
#include "nsf/database.hpp"
#include "nsf/item.hpp"
#include "shared/file_io.hpp"
#include "ui/widgets.hpp"

namespace app {

namespace {

// Writes an attachment where the examiner chooses. A cancelled dialog does nothing; a failed write
// leaves no trace. The evidence file itself is never a target, and nothing is saved from an evidence
// file that changed since it was hashed.
void save_body_attachment(App& app, const nsf::BodyAttachment& attachment) {
  if (app.dialogs == nullptr || !check_evidence_unchanged(app)) return;
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file({"", {}, attachment.name});
  if (!chosen || !*chosen) return;
  std::error_code ec;
  if (app.evidence_path && std::filesystem::equivalent(**chosen, *app.evidence_path, ec)) return;
  const std::string_view bytes(reinterpret_cast<const char*>(attachment.bytes.data()), attachment.bytes.size());
  (void)shared::replace_file_atomically(**chosen, bytes);
}

}  // namespace

CentralView choose_central_view(const App& app) {
  const ToolViews& tools = app.tool_views;
  if (tools.shown(Tool::CrossSearch)) return CentralView::CrossSearch;
  if (!app.evidence_path) return CentralView::OpenScreen;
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
  if (app.list.selected_note) return CentralView::Note;
  return CentralView::FileIdentification;
}

const std::variant<notes::NoteDetail, std::string>* selected_note_view(App& app) {
  const std::optional<std::size_t> selected = app.list.selected_note;
  if (!selected || !app.evidence_bytes || *selected >= app.note_list->size()) return nullptr;
  SelectedNoteCache& cache = app.selected_note_cache;
  if (cache.view && cache.index == *selected && cache.evidence == app.evidence_bytes.get()) return &*cache.view;
  cache.index = *selected;
  cache.evidence = app.evidence_bytes.get();
  if (nsf::NsfResult<nsf::Database> db = nsf::open_database(app.evidence()); !db) {
    cache.view = "Open failed: " + nsf::format_nsf_error(db.error());
  } else {
    const nsf::NoteHeader& note = (*app.note_list)[*selected];
    const nsf::ItemTable table = nsf::read_item_table(*db, note);
    cache.view = notes::build_note_detail({note, table.items, *app.item_names, *app.item_kinds,
                                           nsf::read_note_body(*db, note),
                                           notes::name_absent_items(table.absent, *app.item_names)});
  }
  return &*cache.view;
}

void open_note_from_tool(App& app, std::size_t index, Tool tool) {
  notes::NoteListState& list = app.list;
  if (list.documents_only && index < list.rows.size() && !list.rows[index].is_document) list.documents_only = false;
  list.filter_text.clear();
  list.rows_dirty = true;
  list.selected_note = index;
  app.tool_views.close(tool);
}

TimelineFilterApplied apply_timeline_bar(App& app, const correspondence::TimelineBar& bar) {
  notes::NoteListState& list = app.list;
  // A bar's positions are checked against the note list before use: a stale or damaged result
  // cannot select a row that is not there.
  std::set<std::size_t> kept;
  for (const std::uint64_t index : bar.notes) {
    if (index < list.rows.size()) kept.insert(static_cast<std::size_t>(index));
  }
  if (list.documents_only &&
      std::none_of(kept.begin(), kept.end(), [&](std::size_t i) { return list.rows[i].is_document; })) {
    list.documents_only = false;
  }
  list.filter_text.clear();
  const std::uint64_t count = kept.size();
  list.list_restriction = notes::ListRestriction{bar.label, std::move(kept)};
  list.rows_dirty = true;
  list.selected_note.reset();
  app.tool_views.close(Tool::Timeline);
  return {bar.label, count};
}

namespace {

correspondence::WalkSource walk_source(const App& app) {
  return {app.evidence_bytes, app.note_list, app.item_names, app.item_kinds};
}

}  // namespace

CentralAction draw_central_view(App& app, const ui::Palette& palette) {
  CentralAction action;
  switch (choose_central_view(app)) {
    case CentralView::OpenScreen:
      ImGui::Dummy(ImVec2(0, 40));
      action.open_file = draw_open_screen(palette);
      break;
    case CentralView::Note:
      // A scrolling area of its own: the central panel itself does not scroll.
      ImGui::BeginChild("##note_detail");
      if (const auto* view = selected_note_view(app)) {
        if (const auto* failure = std::get_if<std::string>(view)) {
          ui::add_text(*failure, 12, palette.danger);
        } else {
          const auto& detail = std::get<notes::NoteDetail>(*view);
          if (const std::optional<std::size_t> save = notes::draw_note_detail(detail, app.safe_view_on, palette)) {
            save_body_attachment(app, detail.body->attachments[*save]);
          }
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
    case CentralView::CommMap: {
      bool open = true;
      ImGui::BeginChild("##comm_map");
      const std::optional<std::uint64_t> note =
          correspondence::draw_comm_map_panel(palette, app.comm_map, walk_source(app), open);
      ImGui::EndChild();
      if (!open) app.tool_views.close(Tool::CommMap);
      if (note) open_note_from_tool(app, static_cast<std::size_t>(*note), Tool::CommMap);
      break;
    }
    case CentralView::Timeline: {
      bool open = true;
      ImGui::BeginChild("##timeline");
      // Carved candidates join this chart once the carve tool holds them.
      const correspondence::TimelinePanelInput input{walk_source(app), {}, app.dialogs, app.evidence_path};
      const std::optional<correspondence::TimelineBar> bar =
          correspondence::draw_timeline_panel(palette, app.timeline, input, open);
      ImGui::EndChild();
      if (!open) app.tool_views.close(Tool::Timeline);
      if (bar) action.timeline_filter = apply_timeline_bar(app, *bar);
      break;
    }
    case CentralView::FileIdentification:
      ImGui::BeginChild("##file_identification");
      draw_file_identification_panel(app, palette);
      ImGui::EndChild();
      break;
    default:
      // The tool panels draw here once their tools are part of the program.
      break;
  }
  // A finished timeline export is handed back exactly once, whichever view is shown.
  if (auto outcome = std::exchange(app.timeline.pending_export, std::nullopt)) {
    if (const auto* written = std::get_if<correspondence::TimelineCsvWritten>(&*outcome)) {
      action.timeline_csv = ExportWritten{written->path};
    } else {
      action.timeline_csv = ExportFailed{std::get<correspondence::TimelineCsvFailed>(*outcome).message};
    }
  }
  return action;
}

}  // namespace app
