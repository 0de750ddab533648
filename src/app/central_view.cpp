#include "app/central_view.hpp"

#include <imgui.h>

#include "app/cross_search_view.hpp"
#include "app/file_identification_panel.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "app/shell_view.hpp"
#include "ui/draw_trace.hpp"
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
          ImGui::Spacing();
          constexpr const char* kSaveNote = "SAVE THIS NOTE AS EML / MSG";
          const bool save_note = ImGui::Button(kSaveNote);
          ui::trace_last_item(ui::TracedItem::Kind::Button, kSaveNote, {}, palette.accent, 13);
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
    case CentralView::FileIdentification:
      ImGui::BeginChild("##file_identification");
      draw_file_identification_panel(app, palette);
      ImGui::EndChild();
      break;
    default:
      // The tool panels draw here once their tools are part of the program.
      break;
  }
  return action;
}

}  // namespace app
