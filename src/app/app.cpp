#include "app/app.hpp"

#include "app/session_id.hpp"
#include "shared/settings.hpp"
#include "shared/text.hpp"

namespace app {

void ToolViews::select(Tool tool) {
  flags_.fill(false);
  flags_[index(tool)] = true;
}

std::optional<Tool> ToolViews::selected() const {
  for (std::size_t i = 0; i < kToolCount; ++i) {
    if (flags_[i]) return static_cast<Tool>(i);
  }
  return std::nullopt;
}

App App::create_state(platform::FileDialogs& dialogs) {
  App app;
  app.theme = ui::Theme::Dark;  // every run starts dark: nothing of an earlier run is restored
  app.about.settings = shared::load_settings();
  app.custody = custody::make_custody_log(new_session_id());
  app.dialogs = &dialogs;
  return app;
}

void App::select_tool(Tool tool) {
  tool_views.select(tool);
  list.selected_note.reset();
}

std::optional<std::string> App::loaded_file_name() const {
  if (!database_loaded() || !evidence_path || !evidence_path->has_filename()) return std::nullopt;
  std::string name = evidence_path->filename().native();
  if (!shared::is_valid_utf8(name)) return std::nullopt;
  return name;
}

void record_artifact(std::vector<SessionArtifact>& artifacts, const std::filesystem::path& path,
                     custody::ArtifactKind kind, std::string_view evidence_sha256) {
  // path == compares element by element, so "a//b" and "a/b" are one file name.
  for (SessionArtifact& listed : artifacts) {
    if (listed.path != path) continue;
    if (listed.evidence_sha256 != evidence_sha256) {
      listed.kind = kind;
      listed.evidence_sha256 = std::string(evidence_sha256);
    }
    return;
  }
  artifacts.push_back({path, kind, true, std::string(evidence_sha256)});
}

float rail_width(bool pinned, bool hovered) { return pinned || hovered ? 188.0f : 52.0f; }

std::optional<std::filesystem::path> first_dropped_path(const std::vector<platform::DroppedItem>& dropped) {
  for (const platform::DroppedItem& item : dropped) {
    if (item.path) return item.path;
  }
  return std::nullopt;
}

void close_on_escape(App& app) {
  // One Escape closes at most one window; the support dialog stays until its Close.
  if (app.unsupported_file) {
    app.unsupported_file.reset();
  } else {
    app.about.open = false;
  }
}

}  // namespace app
