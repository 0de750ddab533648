#include "app/central_view.hpp"

#include <imgui.h>

#include <utility>

#include "app/cross_search_view.hpp"
#include "app/file_identification_panel.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "app/search_view.hpp"
#include "app/yara_section.hpp"
#include "app/shell_view.hpp"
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
  if (app.dialogs == nullptr || !check_evidence_unchanged(app)) return;
  base::Result<std::optional<std::filesystem::path>> chosen = app.dialogs->save_file({"", {}, attachment.name});
  if (!chosen || !*chosen) return;
  std::error_code ec;
  if (app.evidence_path && std::filesystem::equivalent(**chosen, *app.evidence_path, ec)) return;
  const std::string_view bytes(reinterpret_cast<const char*>(attachment.bytes.data()), attachment.bytes.size());
  (void)shared::replace_file_atomically(**chosen, bytes);
}

// The CUSTODY LOG tool; a CSV export's outcome fills its slot.
void draw_custody_tool(App& app, const ui::Palette& palette, CentralAction& action) {
  ImGui::BeginChild("##custody_log");
  if (auto outcome = custody::draw_custody_panel(palette, app.custody_panel, app.custody, *app.dialogs)) {
    if (outcome->failed) {
      action.custody_csv_export = ExportFailed{outcome->text};
    } else {
      action.custody_csv_export = ExportWritten{outcome->written};
    }
  }
  ImGui::EndChild();
  if (!std::exchange(app.custody_panel.open, true)) app.tool_views.close(Tool::CustodyLog);
}

// The CONTAINER tool over the session's artifacts; a written container fills its slot.
void draw_container_tool(App& app, const ui::Palette& palette, CentralAction& action) {
  const custody::ContainerPanelInput input = container_panel_input(app);
  ImGui::BeginChild("##container");
  action.container_written =
      custody::draw_container_panel(palette, app.container_panel, app.session_artifacts, input, *app.dialogs);
  ImGui::EndChild();
  if (!std::exchange(app.container_panel.open, true)) app.tool_views.close(Tool::Container);
}

// The trust store for the signature of a program that would open a saved attachment.
integrity::TrustStore attachments_trust_store(const App& app) {
  integrity::TrustStore trust;
  if (const auto& store = app.about.settings.authenticode_trust_store) trust.location = *store;
  return trust;
}

}  // namespace

void open_note_from_tool(App& app, std::size_t index, Tool tool) {
  notes::NoteListState& list = app.list;
  if (list.documents_only && index < app.note_list->size() && ((*app.note_list)[index].note_class & 0x0001) == 0) {
    list.documents_only = false;
  }
  list.filter_text.clear();
  list.rows_dirty = true;
  list.selected_note = index;
  app.tool_views.close(tool);
}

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

custody::ContainerPanelInput container_panel_input(const App& app) {
  const auto key = custody::session_signing_key();
  return {app.custody.session_id,
          app.evidence_path ? shared::path_to_utf8(*app.evidence_path) : "",
          app.evidence_sha256,
          custody::existing_custody_segments(app.custody),
          key.ok() ? *key : nullptr,
          app.evidence_bytes.get()};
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
    case CentralView::CustodyLog:
      draw_custody_tool(app, palette, action);
      break;
    case CentralView::Container:
      draw_container_tool(app, palette, action);
      break;
    case CentralView::FileIdentification:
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
      app.attachments.pending_saves.clear();
      break;
    }
    case CentralView::Yara: {
      ImGui::BeginChild("##yara");
      // Carved candidates join the scan once the carve tool keeps them; until then there are none.
      const YaraSectionResult result = draw_yara_section(app, palette, {});
      ImGui::EndChild();
      if (result.close) app.tool_views.close(Tool::Yara);
      if (result.scan_detail) action.yara_scan = *result.scan_detail;
      if (result.open_note) open_note_from_tool(app, *result.open_note, Tool::Yara);
      break;
    }
    default:
      // The tool panels draw here once their tools are part of the program.
      break;
  }
  return action;
}

}  // namespace app
