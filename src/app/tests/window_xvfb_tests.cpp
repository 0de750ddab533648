// The real window under a virtual X server with software OpenGL: frames are drawn, screenshots
// saved as PNG in the build folder, and the window closes with the process in good order.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/central_view.hpp"
#include "app/desktop_window.hpp"
#include "app/note_save.hpp"
#include "app/open_evidence.hpp"
#include "app/rail_actions.hpp"
#include "app/yara_section.hpp"
#include "support/attachment_fixture.hpp"
#include "support/corpus.hpp"
#include "support/export_fixture.hpp"
#include "support/window_screenshot.hpp"
#include "support/scripted_file_dialogs.hpp"
#include "support/temp_env.hpp"

namespace {

using test_support::capture;
using test_support::Screenshot;
using test_support::screenshot_dir;

// The hook runs after a frame and its frame number drives the script: a change made in one frame
// is photographed some frames later, once the window has drawn it. Here the dark picture is taken
// at frame 5, the switch follows in the same call, and the light picture comes at frame 10.
TEST(Window, DrawsBothThemesAndClosesCleanly) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  Screenshot dark, light;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 5) {
      dark = capture(dir / "window-dark.png");
      // The light theme with the rail pinned open and both notices shown.
      app.toggle_theme();
      app.rail_pinned = true;
      app.warning_notice = "Open an NSF before searching.";
      app.info_notice = "Theme switched";
    }
    if (frame == 10) light = capture(dir / "window-light.png");
    // The return value says whether to go on: frames 1 to 9 give true, and frame 10, which takes
    // the last picture, gives false and ends the run.
    return frame < 10;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);

  // The sizes are asserted, not just expected, because a Screenshot stays default-constructed if
  // its capture was not reached, and the pixel reads below need a picture of the known size.
  ASSERT_EQ(dark.width, 1280);
  ASSERT_EQ(dark.height, 800);
  ASSERT_EQ(light.width, 1280);
  // The central view's panel fill in each theme, and the rail's in the same colour.
  EXPECT_EQ(dark.at(900, 700), (std::array<int, 3>{0x0B, 0x0E, 0x14}));
  EXPECT_EQ(light.at(900, 700), (std::array<int, 3>{0xFA, 0xFB, 0xFA}));
  EXPECT_EQ(dark.at(26, 400), (std::array<int, 3>{0x0B, 0x0E, 0x14}));
  EXPECT_TRUE(std::filesystem::exists(dir / "window-dark.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "window-light.png"));
}

// The first document whose body has text, or the first note.
std::size_t mail_with_body(app::App& app) {
  // One index serves both note_list and list.rows, so the two must run in the same order and the
  // rows must already be filled when this is called.
  for (std::size_t i = 0; i < app.note_list->size(); ++i) {
    if (!app.list.rows[i].is_document) continue;
    // The view is computed from the app's current selection, so trying a note means selecting it.
    // The selection is left on the last document tried; the caller sets it again from the return
    // value.
    app.list.selected_note = i;
    const auto* view = app::selected_note_view(app);
    // The view may be null or hold another alternative than NoteDetail. Both are ruled out before
    // std::get, which throws on the wrong alternative.
    if (view != nullptr && std::holds_alternative<notes::NoteDetail>(*view) &&
        std::get<notes::NoteDetail>(*view).body_text_shown) {
      return i;
    }
  }
  // Index 0 is also the answer when no document has body text, so the caller cannot tell that case
  // from a match on the first note.
  return 0;
}

// Three pictures come from one run: the database opened at frame 1 is shot at frame 6, the
// selected mail at frame 11 and the rejected text file at frame 16. The last open happens while
// the database is still loaded, so it also covers a refusal after a good open. Without the corpus
// the test is skipped before a window is made.
TEST(Window, ScreenshotsOfAnOpenMailDatabase) {
  const std::optional<std::filesystem::path> corpus = test_support::corpus_dir();
  if (!corpus) GTEST_SKIP() << "NSF corpus not found";
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  const std::filesystem::path not_nsf = home.root() / "notes.txt";
  std::ofstream(not_nsf) << "not a database";
  Screenshot identification, detail, rejected;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, *corpus / "eviskum__MFAQS-notes__hfinn.nsf");
    if (frame == 6) {
      identification = capture(dir / "notes-list-identification.png");
      // The selection changes after the capture, so the identification picture is not affected by
      // the search through the notes.
      app.list.selected_note = mail_with_body(app);
    }
    if (frame == 11) {
      detail = capture(dir / "notes-detail.png");
      app::open_evidence_file(app, not_nsf);
    }
    if (frame == 16) rejected = capture(dir / "notes-not-a-database.png");
    return frame < 16;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  ASSERT_EQ(identification.width, 1280);
  // A point 10 pixels from the right edge and 20 from the bottom must have the dark panel fill,
  // the same colour the theme test expects.
  EXPECT_EQ(detail.at(1270, 780), (std::array<int, 3>{0x0B, 0x0E, 0x14}));
  EXPECT_EQ(rejected.width, 1280);
  EXPECT_TRUE(std::filesystem::exists(dir / "notes-detail.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes-not-a-database.png"));
}

// The side panel after a document export: the exported line under the export choices.
TEST(Window, ScreenshotOfTheSidePanelAfterAnExport) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  const std::filesystem::path evidence = home.root() / "fixture.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
  std::ofstream(evidence, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  // The file dialog's answer is set before the window runs, since the export at frame 2 asks for
  // its target from inside the hook.
  dialogs.answer(home.root() / "fixture.pst");
  Screenshot shot;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, evidence);
    if (frame == 2) app::export_documents(app);
    if (frame == 6) shot = capture(dir / "export-side-panel.png");
    return frame < 6;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(shot.width, 1280);
  // The checksum list takes its name from the chosen target with a suffix added: fixture.pst gives
  // fixture.pst.sha256.csv.
  EXPECT_TRUE(std::filesystem::exists(home.root() / "fixture.pst.sha256.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir / "export-side-panel.png"));
}

// A note detail with its actions below it, after the note was saved as an Outlook message through
// the save action: the notice names the file.
TEST(Window, ScreenshotOfANoteDetailWithItsActions) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  const std::filesystem::path evidence = home.root() / "fixture.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_export_fixture();
  std::ofstream(evidence, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path saved = home.root() / "old-memo.msg";
  dialogs.answer(saved);
  Screenshot shot;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) app::open_evidence_file(app, evidence);
    if (frame == 2) {
      // The note is found by its id, so the test does not depend on the row the fixture gives it.
      // The save at frame 4 dereferences this selection, so the fixture must hold that note.
      for (std::size_t i = 0; i < app.note_list->size(); ++i) {
        if ((*app.note_list)[i].note_id == test_support::kOldMemoNote) app.list.selected_note = i;
      }
    }
    if (frame == 4) {
      // The save is handed an action object, which is then passed to carry_out_central_actions.
      // The order matters: whatever the save asks of the app takes effect in the second call, four
      // frames before the picture.
      app::CentralAction action;
      app::save_note_to_chosen_file(app, (*app.note_list)[*app.list.selected_note], action);
      app::carry_out_central_actions(app, action);
    }
    if (frame == 8) shot = capture(dir / "note-detail-actions.png");
    return frame < 8;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(shot.width, 1280);
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_TRUE(std::filesystem::exists(dir / "note-detail-actions.png"));
}

// The attachments panel with a picture and a mismatch row, and the YARA view with hits and a
// NOT SCANNED line, over the attachment fixture database.
TEST(Window, ScreenshotsOfAttachmentsAndYara) {
  test_support::ScratchHome home;
  test_support::ScriptedFileDialogs dialogs;
  const std::filesystem::path dir = screenshot_dir();
  const std::filesystem::path database = home.root() / "attachments.nsf";
  const std::vector<std::uint8_t> bytes = test_support::build_attachment_fixture();
  std::ofstream(database, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path rules = home.root() / "rules.yar";
  // YARA's uint32be reads in file order, so 0x89504E47 matches a file starting 89 50 4E 47. Plain
  // uint16 reads little-endian, so 0x4B50 matches the bytes 50 4B.
  std::ofstream(rules) << "rule Picture : image { meta: author = \"examiner\" condition: uint32be(0) == 0x89504E47 or "
                          "uint32be(0) == 0x47494638 }\nrule Zip_named_otherwise { condition: uint16(0) == 0x4B50 }\n";
  Screenshot panel, picture, yara;
  app::WindowHooks hooks;
  hooks.after_frame = [&](app::App& app, int frame) {
    if (frame == 1) {
      app::open_evidence_file(app, database);
      app.select_tool(app::Tool::Attachments);
    }
    // The inventory is built in the background after the tool is selected, so row 0 is chosen only
    // if the inventory has arrived by frame 8.
    if (frame == 8 && app.attachments.inventory_present) {
      attachments::select_attachment_row(app.attachments, 0,
                                         {app.evidence_bytes, app.note_list, app.evidence_path, {}}, app.textures);
    }
    if (frame == 12) {
      panel = capture(dir / "attachments-panel.png");
      // The list narrowed to the picture, so that the picture itself is in view.
      app.attachments.filter_text = "png";
      // The filter text is written straight into the state and not typed into its box, so the flag
      // that marks the rows as changed is set by hand along with it.
      app.attachments.rows_changed = true;
    }
    if (frame == 15) {
      picture = capture(dir / "attachments-picture.png");
      // The rules must be loaded before the scan starts. The scan runs beside the frames, and its
      // results have four frames to arrive before the picture at frame 19.
      attachments::apply_yara_load(app.yara, rules);
      app.select_tool(app::Tool::Yara);
      app::run_yara_scan(app, {});
    }
    if (frame == 19) yara = capture(dir / "yara-view.png");
    return frame < 19;
  };
  ASSERT_EQ(app::run_desktop_window(dialogs, hooks), 0);
  EXPECT_EQ(panel.width, 1280);
  EXPECT_EQ(yara.width, 1280);
  EXPECT_TRUE(std::filesystem::exists(dir / "attachments-panel.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "attachments-picture.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "yara-view.png"));
}

}  // namespace
