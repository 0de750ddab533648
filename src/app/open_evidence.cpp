#include "app/open_evidence.hpp"

namespace app {

void open_evidence_file(App& app, const std::filesystem::path& path) {
  app.evidence_path = path;
  app.identification = NotIdentifiedYet{};
  app.size_on_disk = 0;
  app.warning_notice.reset();
  app.evidence_bytes.reset();
  // New empty lists: a worker still holding the old ones keeps a consistent view.
  app.item_names = empty_shared_list<std::string>();
  app.item_kinds = empty_shared_list<std::uint8_t>();
  app.plausible_records = empty_shared_list<PlausibleRecord>();
  app.note_rows.clear();
  app.selected_note.reset();
  // The per-file tools return to their initial state, which closes their views; the cross search,
  // the custody log and the container stay as they are.
  for (Tool tool : {Tool::Search, Tool::CommMap, Tool::Timeline, Tool::Attachments, Tool::Carve, Tool::Records,
                    Tool::Report}) {
    app.tool_views.close(tool);
  }
}

}  // namespace app
