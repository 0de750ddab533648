// The selected note in the real window under a virtual X server: the raw items before and after
// Down moved the selection, and the identification view of a template that holds documents, saved
// as screenshots in the build folder.

#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/desktop_window.hpp"
#include "app/open_evidence.hpp"
#include "support/export_fixture.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"
#include "support/window_screenshot.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::capture;
using test_support::Screenshot;
using test_support::screenshot_dir;

fs::path write_fixture(const test_support::ScratchHome& home, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
  const fs::path path = home.root() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The key held down for the next frame, as the window system's key callback would hold it.
void hold_key(ImGuiKey key, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[key]] = down;
}

TEST(NoteSelectionWindow, DownResetsTheRawItems) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path evidence = write_fixture(home, "mail.nsf", test_support::build_export_fixture());
  Screenshot before, after;
  std::optional<std::size_t> item_after;
  bool open_after = false;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, evidence);
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        if ((*app.note_list)[i].note_id == test_support::kMemoNote) app.list.selected_note = i;
      }
      app.raw_item_view.open = true;
      app.raw_item_view.selected_item = 1;
    }
    if (frame == 6) {
      before = capture(screenshot_dir() / "raw-items-item-selected.png");
      hold_key(ImGuiKey_DownArrow, true);
    }
    if (frame == 7) hold_key(ImGuiKey_DownArrow, false);
    if (frame == 11) {
      after = capture(screenshot_dir() / "raw-items-after-down.png");
      item_after = app.raw_item_view.selected_item;
      open_after = app.raw_item_view.open;
    }
    return frame < 11;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(before.width, 1280);
  EXPECT_EQ(after.width, 1280);
  EXPECT_TRUE(open_after);
  EXPECT_FALSE(item_after.has_value());
}

TEST(NoteSelectionWindow, IdentificationOfATemplateThatHoldsDocuments) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const fs::path evidence = write_fixture(home, "template-with-mail.nsf", test_support::build_template_with_documents(6));
  Screenshot shot;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, evidence);
    if (frame == 6) shot = capture(screenshot_dir() / "identification-template-with-documents.png");
    return frame < 6;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(shot.width, 1280);
}

}  // namespace
